// The batches of inserts: transactions of at most kCommitInterval, failures of the storage in
// one line.
#include <sqlite3.h>

#include <exception>
#include <utility>

#include "storage/DatabaseErrors.h"
#include "storage/DatabaseManager.h"
#include "storage/TransactionRow.h"

namespace morvalen {

namespace {

// A commit still waiting after this many lock waits (2 s each: a reader in another process
// holds the file) gives up, and its exchanges are reported lost.
constexpr int kCommitTries = 10;

}  // namespace

void DatabaseManager::insertTransaction(Transaction transaction, Completion completion) {
    appendToBatch({[transaction = std::move(transaction)](SqliteConnection& db) {
                       auto insert = db.cached(kInsertTransactionSql);
                       bindTransaction(*insert, transaction);
                       insert->run();
                   },
                   [](const std::exception& error) { reportDatabaseError("Insert error: ", error); },
                   std::move(completion)});
}

void DatabaseManager::queueBatchedWrite(std::function<void(SqliteConnection&)> write,
                                        std::function<void(const std::exception&)> reportFailure,
                                        Completion completion) {
    appendToBatch({std::move(write), std::move(reportFailure), std::move(completion)});
}

void DatabaseManager::appendToBatch(PendingWrite write) {
    std::lock_guard lock(batchMutex_);
    if (!openBatch_ || openBatch_->writes.size() >= kMaxInsertBatch) {
        openBatch_ = std::make_shared<InsertBatch>();
        dbQueue_.async([this, batch = openBatch_] { writeInsertBatch(batch); });
    }
    openBatch_->writes.push_back(std::move(write));
}

bool DatabaseManager::begin(SqliteConnection& db) {
    try {
        db.execute("BEGIN");
        return true;
    } catch (const std::exception&) {
        // Without the enclosing transaction each write still commits on its own, and reports
        // its own error.
        return false;
    }
}

std::optional<std::string> DatabaseManager::commit(SqliteConnection& db) {
    for (int attempt = 1;; ++attempt) {
        try {
            db.execute("COMMIT");
            return std::nullopt;
        } catch (const SqliteError& error) {
            // A reader in another process still holds the file: the transaction stays open and
            // the commit can be tried again once it is done.
            if (error.primaryCode() == SQLITE_BUSY && attempt < kCommitTries) continue;
            rollback(db);
            return std::string(error.what());
        }
    }
}

void DatabaseManager::rollback(SqliteConnection& db) {
    try {
        db.execute("ROLLBACK");
    } catch (const std::exception&) {
        // Nothing left to undo: SQLite has already rolled back.
    }
}

std::optional<std::string> DatabaseManager::writeInParts(SqliteConnection& db,
                                                         const std::vector<PendingWrite>& writes) {
    using SteadyClock = std::chrono::steady_clock;
    bool inTransaction = begin(db);
    auto started = SteadyClock::now();
    std::size_t uncommitted = 0;
    // The disk or the file failed: what is not committed yet is lost, and so is the rest, in
    // one line rather than one per exchange.
    auto lose = [&](std::size_t next, const std::string& why) {
        const std::size_t lost = uncommitted + (writes.size() - next);
        reportDatabaseLine("Failed to store " + std::to_string(lost) + " queued inserts: " + why);
        return why;
    };
    for (std::size_t index = 0; index < writes.size(); ++index) {
        try {
            writes[index].write(db);
            ++uncommitted;
        } catch (const std::exception& error) {
            if (!isStorageFailure(error)) {
                writes[index].reportFailure(error);
                continue;
            }
            if (inTransaction) rollback(db);
            return lose(index, error.what());
        }
        // A long batch (large bodies, a slow disk) is committed in parts, so what was written
        // first is on disk within the interval.
        if (inTransaction && SteadyClock::now() - started >= kCommitInterval) {
            if (const auto failed = commit(db)) return lose(index + 1, *failed);
            uncommitted = 0;
            inTransaction = begin(db);
            started = SteadyClock::now();
        }
    }
    if (inTransaction) {
        if (const auto failed = commit(db)) return lose(writes.size(), *failed);
    }
    return std::nullopt;
}

void DatabaseManager::writeInsertBatch(const std::shared_ptr<InsertBatch>& batch) {
    std::vector<PendingWrite> writes;
    {
        std::lock_guard lock(batchMutex_);
        if (openBatch_ == batch) openBatch_.reset();
        writes = std::move(batch->writes);
    }
    if (db_ && role_ == Role::recorder && db_->fileHasMoved()) replaceMovedFile();
    if (auto* db = connection()) {
        const auto began = std::chrono::steady_clock::now();
        if (const auto failure = writeInParts(*db, writes)) {
            storageFailed(*failure);
        } else {
            storageWorks();
            if (role_ == Role::recorder) indexBesideInserts(std::chrono::steady_clock::now() - began);
        }
    } else {
        reportDatabaseLine("Failed to store " + std::to_string(writes.size()) +
               " queued inserts: the database is not available");
        storageFailed("the database is not available");
    }
    std::vector<Completion> completions;
    for (auto& pending : writes) {
        if (pending.completion) completions.push_back(std::move(pending.completion));
    }
    if (completions.empty()) return;
    mainQueue_.post([completions = std::move(completions)] {
        for (const auto& completion : completions) completion();
    });
}

}  // namespace morvalen
