#include "storage/TrafficRetention.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/DatabaseErrors.h"
#include "storage/DatabaseManager.h"

namespace morvalen {

namespace {

// Rows one step looks at; the time budget usually ends a step first.
constexpr int kStepRows = 500;
// Free pages handed back per step: moving pages is a write of each.
constexpr int kVacuumPages = 64;

std::int64_t pragmaValue(SqliteConnection& db, std::string_view pragma) {
    auto statement = db.prepare("PRAGMA " + std::string(pragma));
    return statement.step() ? statement.columnInt64(0) : 0;
}

// "30 days, 5 GB", "forever, 5 GB", ...
std::string describe(const RetentionPolicy& policy) {
    const auto number = [](double value) {
        std::string text = std::to_string(value);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return text;
    };
    return (policy.keepDays > 0 ? "keeping " + std::to_string(policy.keepDays) + " days"
                                : std::string("keeping every day")) +
           (policy.keepGigabytes > 0 ? ", at most " + number(policy.keepGigabytes) + " GB"
                                     : std::string(", no size limit"));
}

struct Doomed {
    std::int64_t rowid;
    std::string id;
};

}  // namespace

PruneStep pruneOldestTraffic(SqliteConnection& db, const RetentionPolicy& policy, TimePoint now,
                             std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    if (policy.keepsEverything()) return {};
    // The rows in use (freed pages do not count), as this connection sees them mid-transaction.
    const auto overSizeNow = [&] {
        if (policy.keepGigabytes <= 0) return false;
        const std::int64_t pages = pragmaValue(db, "page_count") - pragmaValue(db, "freelist_count");
        const double used = static_cast<double>(pages) * static_cast<double>(pragmaValue(db, "page_size"));
        return used > policy.keepGigabytes * 1e9;
    };
    const bool overSize = overSizeNow();
    if (!overSize && policy.keepDays <= 0) return {};

    // The oldest first, by the timestamp index.
    std::vector<Doomed> doomed;
    {
        auto select = db.prepare(
            std::string(R"(SELECT rowid, "id" FROM "transactions" WHERE "pinned" = 0)") +
            (overSize ? "" : R"( AND "timestamp" < ?)") + R"( ORDER BY "timestamp" LIMIT ?)");
        int index = 1;
        if (!overSize) {
            select.bind(index++, formatDatabaseDate(now - std::chrono::hours(24) * policy.keepDays));
        }
        select.bind(index, std::int64_t{kStepRows});
        while (select.step()) doomed.push_back({select.columnInt64(0), select.columnText(1)});
    }
    if (doomed.empty()) return {};

    PruneStep step;
    bool stoppedUnderLimit = false;
    db.execute("BEGIN IMMEDIATE");
    try {
        auto deleteMessages =
            db.prepare(R"(DELETE FROM "websocket_messages" WHERE "transaction_id" = ?)");
        auto deleteExchange = db.prepare(R"(DELETE FROM "transactions" WHERE rowid = ?)");
        for (const Doomed& row : doomed) {
            deleteMessages.bind(1, row.id);
            deleteMessages.run();
            deleteMessages.reset();
            deleteExchange.bind(1, row.rowid);
            deleteExchange.run();
            deleteExchange.reset();
            ++step.removed;
            // Past the size limit only as many go as bring the file under it.
            if (overSize && !overSizeNow()) {
                stoppedUnderLimit = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
        db.execute("COMMIT");
    } catch (...) {
        try {
            db.execute("ROLLBACK");
        } catch (const SqliteError&) {
            // SQLite rolled back already.
        }
        throw;
    }
    // Age and size are looked at again by the next step: one under the size limit may still
    // find rows past the age limit.
    step.more = stoppedUnderLimit ? policy.keepDays > 0
                : step.removed == static_cast<std::int64_t>(doomed.size()) ? doomed.size() == kStepRows
                                                                           : true;
    // A file made with incremental vacuum gives freed pages back a few at a time.
    if (std::chrono::steady_clock::now() < deadline && pragmaValue(db, "auto_vacuum") == 2) {
        db.execute("PRAGMA incremental_vacuum(" + std::to_string(kVacuumPages) + ")");
    }
    return step;
}

struct TrafficRetention::Pass {
    DatabaseManager& database;
    MainQueue& mainQueue;
    RetentionPolicy policy;
    std::shared_ptr<std::atomic<bool>> alive;
    std::function<void(std::int64_t)> done;
    std::int64_t removed = 0;
};

TrafficRetention::TrafficRetention(DatabaseManager& database, MainQueue& mainQueue)
    : database_(database), mainQueue_(mainQueue) {}

TrafficRetention::~TrafficRetention() { stop(); }

void TrafficRetention::stop() {
    timer_.reset();
    alive_->store(false);
}

void TrafficRetention::apply(RetentionPolicy policy, std::function<void(std::int64_t)> done) {
    policy_ = policy;
    // A pass under the old policy ends after its current step.
    alive_->store(false);
    alive_ = std::make_shared<std::atomic<bool>>(true);
    startPass(std::move(done));
    timer_ = mainQueue_.scheduleRepeating(kInterval, [this] { startPass({}); });
}

void TrafficRetention::startPass(std::function<void(std::int64_t)> done) {
    step(std::make_shared<Pass>(Pass{database_, mainQueue_, policy_, alive_, std::move(done)}));
}

void TrafficRetention::step(const std::shared_ptr<Pass>& pass) {
    // Each step is its own task on the queue: inserts queued meanwhile run between steps.
    pass->database.runOnDatabaseQueue([pass](SqliteConnection* db) {
        if (db != nullptr && pass->alive->load()) {
            try {
                const PruneStep result = pruneOldestTraffic(*db, pass->policy, now(), kStepBudget);
                pass->removed += result.removed;
                if (result.more) {
                    step(pass);
                    return;
                }
            } catch (const std::exception& error) {
                // The next pass (an hour on, or the next start) tries again.
                reportDatabaseError("Retention error: ", error);
            }
        }
        if (pass->removed > 0) {
            reportDatabaseLine("Removed " + std::to_string(pass->removed) + " stored exchange" +
                               (pass->removed == 1 ? "" : "s") + " past the retention limit (" +
                               describe(pass->policy) + ")");
        }
        if (!pass->done) return;
        pass->mainQueue.post([alive = pass->alive, done = std::move(pass->done), removed = pass->removed] {
            if (alive->load()) done(removed);
        });
    });
}

}  // namespace morvalen
