/*
 * Polls the database for outside changes on a main-queue timer. Each look() runs on the database
 * queue, compares SQLite's data version with the last one seen, and on a difference reads the
 * whitelist and posts it back to the main queue for changed_.
 */
#include "security/WhitelistWatch.h"

#include "platform/Log.h"
#include "storage/DatabaseManager.h"
#include "storage/WhitelistRecords.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"WhitelistWatch"};

}  // namespace

WhitelistWatch::WhitelistWatch(MainQueue& mainQueue, DatabaseManager& database,
                               std::chrono::milliseconds interval, Changed changed)
    : mainQueue_(mainQueue), database_(database), changed_(std::move(changed)) {
    timer_ = mainQueue_.scheduleRepeating(interval, [this] { look(); });
}

WhitelistWatch::~WhitelistWatch() {
    // The timer goes first so that no new look starts; dropping alive_ then makes results still on
    // their way find nothing to call.
    timer_.reset();
    alive_.reset();
}

void WhitelistWatch::look() {
    std::weak_ptr<WhitelistWatch*> weak = alive_;
    // The job holds seenVersion_ by shared pointer and the watch only weakly, so it may run after
    // the watch is gone.
    database_.runReadOnDatabaseQueue([weak, seen = seenVersion_, &mainQueue = mainQueue_](SqliteConnection* db) {
        if (db == nullptr) return;
        std::vector<std::string> domains;
        try {
            auto version = db->prepare("PRAGMA data_version");
            if (!version.step()) return;
            const std::int64_t now = version.columnInt64(0);
            // The first look reads as well: a change may have come after the load at start.
            if (*seen == now) return;
            *seen = now;
            domains = readWhitelist(*db);
        } catch (const std::exception& error) {
            kLog.status(std::string("Whitelist check failed: ") + error.what());
            return;
        }
        mainQueue.post([weak, domains = std::move(domains)]() mutable {
            if (auto watch = weak.lock()) (*watch)->changed_(std::move(domains));
        });
    });
}

}  // namespace morvalen
