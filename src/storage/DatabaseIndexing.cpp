// The search index's work on the database queue: an earlier version's rows after opening, and
// the bodies stored since, in batches between the inserts, with the progress announced.
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "storage/DatabaseErrors.h"
#include "storage/DatabaseManager.h"
#include "storage/SearchIndex.h"

namespace morvalen {

namespace {

// One batch holds the writer this long at most (inserts queued meanwhile wait for it).
constexpr std::chrono::milliseconds kIndexBatchBudget{40};
// While inserts wait, indexing gets one part of the queue's time to this many parts of inserts.
constexpr int kInsertShare = 4;

}  // namespace

void DatabaseManager::startIndexing() {
    if (!db_) return;
    try {
        const SearchIndexProgress progress = searchIndexProgress(*db_);
        announcingProgress_ = !progress.complete();
        if (announcingProgress_) announceIndexProgress(progress);
    } catch (const std::exception& error) {
        reportDatabaseError("Search index error: ", error);
        indexingFailed_ = true;
        return;
    }
    scheduleIndexing();
}

void DatabaseManager::scheduleIndexing() {
    if (indexingQueued_ || indexingFailed_ || indexingStopped_.load()) return;
    {
        std::lock_guard lock(batchMutex_);
        // Inserts are waiting: their batch indexes beside them when it ends.
        if (openBatch_) return;
    }
    indexingQueued_ = true;
    enqueue([this] { indexPendingRows(); });
}

void DatabaseManager::indexBesideInserts(std::chrono::steady_clock::duration insertTime) {
    if (indexingFailed_ || indexingStopped_.load() || readsAbandoned_.load() || !db_) return;
    const auto budget = std::min<std::chrono::steady_clock::duration>(kIndexBatchBudget,
                                                                       insertTime / kInsertShare);
    if (runIndexingBatch(std::chrono::duration_cast<std::chrono::milliseconds>(budget))) {
        scheduleIndexing();
    }
}

void DatabaseManager::indexPendingRows() {
    indexingQueued_ = false;
    if (indexingStopped_.load() || readsAbandoned_.load() || !db_) return;
    if (runIndexingBatch(kIndexBatchBudget)) scheduleIndexing();
}

bool DatabaseManager::runIndexingBatch(std::chrono::milliseconds budget) {
    bool worked = false;
    std::optional<SearchIndexProgress> progress;
    try {
        worked = indexNextBatch(*db_, budget);
        if (announcingProgress_) progress = searchIndexProgress(*db_);
    } catch (const SqliteError& error) {
        // Another process (a `search`) held the file past the lock wait: the next batch tries
        // again (its statements wait for the lock; nothing spins).
        if (error.primaryCode() == SQLITE_BUSY) return true;
        // Searches read what is not indexed; the next start tries again.
        reportDatabaseError("Search index error: ", error);
        indexingFailed_ = true;
        return false;
    } catch (const std::exception& error) {
        reportDatabaseError("Search index error: ", error);
        indexingFailed_ = true;
        return false;
    }
    if (progress) {
        announceIndexProgress(*progress);
        announcingProgress_ = !progress->complete();
    }
    return worked;
}

void DatabaseManager::announceIndexProgress(const SearchIndexProgress& progress) {
    mainQueue_.post([weak = std::weak_ptr<IndexProgressBoard>(indexProgress_), progress] {
        const auto board = weak.lock();
        if (!board) return;
        if (board->handler) {
            board->handler(progress);
        } else {
            board->latest = progress;
        }
    });
}

void DatabaseManager::setIndexProgressHandler(
    std::function<void(const SearchIndexProgress&)> handler) {
    indexProgress_->handler = std::move(handler);
    auto latest = std::exchange(indexProgress_->latest, std::nullopt);
    if (indexProgress_->handler && latest) indexProgress_->handler(*latest);
}

}  // namespace morvalen
