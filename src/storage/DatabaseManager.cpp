#include "storage/DatabaseManager.h"
#include "storage/WebSocketMessageStore.h"

#include <exception>
#include <utility>

#include "storage/DatabaseErrors.h"
#include "storage/SearchIndex.h"
#include "storage/TransactionRow.h"
#include "storage/TransactionSearch.h"

namespace morvalen {

namespace {

void reportSkippedRows(std::size_t skipped) {
    if (skipped == 0) return;
    reportDatabaseLine("Skipped " + std::to_string(skipped) + " unreadable stored exchange" +
                       (skipped == 1 ? "" : "s"));
}

}  // namespace

DatabaseManager::DatabaseManager(std::filesystem::path databaseFile, MainQueue& mainQueue, Role role)
    : databaseFile_(std::move(databaseFile)), mainQueue_(mainQueue), role_(role) {
    startupError_ = role_ == Role::recorder ? openForRecording() : setupDatabase();
}

DatabaseManager::~DatabaseManager() {
    // Before the queue finishes its work: the timer and the indexing would queue more.
    watchTimer_.reset();
    indexingStopped_.store(true);
}

void DatabaseManager::complete(Completion completion) {
    if (completion) mainQueue_.post(std::move(completion));
}

void DatabaseManager::enqueue(std::function<void()> task) {
    std::lock_guard lock(batchMutex_);
    openBatch_.reset();
    dbQueue_.async(std::move(task));
}

template <typename Row, typename Search>
void DatabaseManager::enqueueSearch(Search search, std::function<void(std::vector<Row>)> completion) {
    runReadOnDatabaseQueue([this, search = std::move(search),
                            completion = std::move(completion)](SqliteConnection* db) mutable {
        std::vector<Row> found;
        if (db != nullptr) {
            try {
                found = search(*db);
            } catch (const std::exception& error) {
                if (!wasInterrupted(error)) reportDatabaseError("Search error: ", error);
                found.clear();
            }
        }
        if (!completion) return;
        mainQueue_.post([completion = std::move(completion), found = std::move(found)]() mutable {
            completion(std::move(found));
        });
    });
}

void DatabaseManager::search(std::string query, bool includeBody, bool sortNewest, int limit,
                             SearchCompletion completion) {
    enqueueSearch<Transaction>(
        [query = std::move(query), includeBody, sortNewest, limit](SqliteConnection& db) {
            auto found = searchTransactions(db, query, includeBody, sortNewest, limit);
            reportSkippedRows(found.skipped);
            return std::move(found.rows);
        },
        std::move(completion));
}

void DatabaseManager::searchListRows(std::string query, bool includeBody, bool sortNewest,
                                     int limit, ListSearchCompletion completion) {
    searchListRows(std::move(query), includeBody, sortNewest, limit, 0, std::move(completion));
}

void DatabaseManager::searchListRows(std::string query, bool includeBody, bool sortNewest,
                                     int limit, int offset, ListSearchCompletion completion) {
    enqueueSearch<TrafficListRow>(
        [query = std::move(query), includeBody, sortNewest, limit, offset](SqliteConnection& db) {
            auto found = searchTrafficListRows(db, query, includeBody, sortNewest, limit, offset);
            reportSkippedRows(found.skipped);
            return std::move(found.rows);
        },
        std::move(completion));
}

void DatabaseManager::countListRows(std::string query, bool includeBody,
                                    std::function<void(std::optional<std::int64_t>)> completion) {
    runReadOnDatabaseQueue([this, query = std::move(query), includeBody,
                            completion = std::move(completion)](SqliteConnection* db) mutable {
        std::optional<std::int64_t> counted;
        if (db != nullptr) {
            try {
                counted = countMatches(*db, query, includeBody);
            } catch (const std::exception& error) {
                if (!wasInterrupted(error)) reportDatabaseError("Search error: ", error);
            }
        }
        if (!completion) return;
        mainQueue_.post([completion = std::move(completion), counted] { completion(counted); });
    });
}

void DatabaseManager::fetchTransaction(Uuid id,
                                       std::function<void(std::optional<Transaction>)> completion) {
    runReadOnDatabaseQueue([this, id, completion = std::move(completion)](SqliteConnection* db) mutable {
        std::optional<Transaction> found;
        if (db != nullptr) {
            try {
                found = findTransaction(*db, id);
            } catch (const std::exception& error) {
                if (!wasInterrupted(error)) reportDatabaseError("Search error: ", error);
            }
        }
        mainQueue_.post([completion = std::move(completion), found = std::move(found)]() mutable {
            completion(std::move(found));
        });
    });
}

void DatabaseManager::deleteTransaction(Uuid id, Completion completion) {
    enqueue([this, id, completion = std::move(completion)]() mutable {
        if (auto* db = connection()) {
            try {
                SqliteStatement statement = db->prepare(R"(DELETE FROM "transactions" WHERE "id" = ?)");
                statement.bind(1, id.toString());
                statement.run();
                deleteWebSocketMessages(*db, &id);
            } catch (const std::exception& error) {
                reportDatabaseError("Delete error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

void DatabaseManager::fetchTransactions(
    std::vector<Uuid> ids, std::function<void(std::vector<std::optional<Transaction>>)> completion) {
    runReadOnDatabaseQueue([this, ids = std::move(ids),
                            completion = std::move(completion)](SqliteConnection* db) mutable {
        std::vector<std::optional<Transaction>> found(ids.size());
        if (db != nullptr) {
            for (std::size_t i = 0; i < ids.size() && !readsAbandoned_.load(); ++i) {
                try {
                    found[i] = findTransaction(*db, ids[i]);
                } catch (const std::exception& error) {
                    if (wasInterrupted(error)) break;
                    reportDatabaseError("Search error: ", error);
                }
            }
        }
        mainQueue_.post([completion = std::move(completion), found = std::move(found)]() mutable {
            completion(std::move(found));
        });
    });
}

void DatabaseManager::setPinned(Uuid id, bool pinned, std::function<void(bool)> completion) {
    enqueue([this, id, pinned, completion = std::move(completion)]() mutable {
        bool stored = false;
        if (auto* db = connection()) {
            try {
                auto statement = db->prepare(R"(UPDATE "transactions" SET "pinned" = ? WHERE "id" = ?)");
                statement.bind(1, std::int64_t{pinned ? 1 : 0});
                statement.bind(2, id.toString());
                statement.run();
                auto changed = db->prepare("SELECT changes()");
                stored = changed.step() && changed.columnInt64(0) > 0;
            } catch (const std::exception& error) {
                reportDatabaseError("Update error: ", error);
            }
        }
        if (completion) mainQueue_.post([completion = std::move(completion), stored] { completion(stored); });
    });
}

void DatabaseManager::deleteAll(Completion completion) {
    enqueue([this, completion = std::move(completion)]() mutable {
        if (auto* db = connection()) {
            try {
                deleteAllIndexedTraffic(*db);
            } catch (const std::exception& error) {
                reportDatabaseError("Delete error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

void DatabaseManager::waitUntilIdle() { dbQueue_.waitUntilIdle(); }

void DatabaseManager::abandonReads() {
    std::lock_guard lock(readMutex_);
    readsAbandoned_.store(true);
    // A read about to start its statement misses this; the interrupt check then ends it, except
    // the start-up check, whose one step is the whole read: a window of microseconds at start.
    if (readingOn_ != nullptr) readingOn_->interrupt();
}

bool DatabaseManager::beginRead(SqliteConnection* db) {
    std::lock_guard lock(readMutex_);
    if (readsAbandoned_.load()) return false;
    reading_ = true;
    readingOn_ = db;
    return true;
}

void DatabaseManager::endRead() {
    std::lock_guard lock(readMutex_);
    reading_ = false;
    readingOn_ = nullptr;
}

void DatabaseManager::runOnDatabaseQueue(std::function<void(SqliteConnection*)> work) {
    enqueue([this, work = std::move(work)] { work(connection()); });
}

void DatabaseManager::runReadOnDatabaseQueue(std::function<void(SqliteConnection*)> work) {
    enqueue([this, work = std::move(work)] {
        SqliteConnection* db = readsAbandoned_.load() ? nullptr : connection();
        if (db == nullptr || !beginRead(db)) {
            work(nullptr);
            return;
        }
        work(db);
        endRead();
    });
}

}  // namespace morvalen
