// Indexing the rows a file held before it had the search index: in batches on the database
// queue, between the inserts, with the progress announced.
#include <exception>
#include <utility>

#include "storage/DatabaseErrors.h"
#include "storage/DatabaseManager.h"
#include "storage/SearchIndex.h"

namespace morvalen {

namespace {

// One batch holds the writer this long at most (inserts queued meanwhile wait for it).
constexpr std::chrono::milliseconds kIndexBatchBudget{40};

}  // namespace

void DatabaseManager::indexPendingRows() {
    if (indexingStopped_.load() || readsAbandoned_.load() || !db_) return;
    SearchIndexProgress progress;
    try {
        const SearchIndexProgress before = searchIndexProgress(*db_);
        if (before.complete()) return;
        progress = indexNextBatch(*db_, kIndexBatchBudget);
    } catch (const std::exception& error) {
        // Searches keep scanning; the next start tries again.
        reportDatabaseError("Search index error: ", error);
        return;
    }
    announceIndexProgress(progress);
    if (!progress.complete()) enqueue([this] { indexPendingRows(); });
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
