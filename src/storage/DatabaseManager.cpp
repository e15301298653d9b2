#include "storage/DatabaseManager.h"

#include <exception>
#include <utility>

#include "platform/DataFolder.h"
#include "platform/Log.h"
#include "storage/DatabaseSchema.h"
#include "storage/TransactionRow.h"
#include "storage/TransactionSearch.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"DatabaseManager"};

// Every line of the database goes to standard error: the commands that print stored traffic
// keep standard output for their own output.
void report(const std::string& line) { kLog.aside(line); }

void printError(std::string_view prefix, const std::exception& error) {
    report(std::string(prefix) + error.what());
}

}  // namespace

DatabaseManager::DatabaseManager(std::filesystem::path databaseFile, MainQueue& mainQueue)
    : databaseFile_(std::move(databaseFile)), mainQueue_(mainQueue) {
    startupError_ = setupDatabase();
}

std::optional<std::string> DatabaseManager::setupDatabase() {
    try {
        const auto folder = databaseFile_.parent_path();
        if (!folder.empty() && DataFolder::ensureExists(folder)) {
            report("Created .morvalen-proxy directory at: " + folder.string());
        }
        DataFolder::createPrivateFile(databaseFile_);
        db_ = SqliteConnection::open(databaseFile_);
    } catch (const std::exception& error) {
        printError("Database setup error: ", error);
        return error.what();
    }
    report("Database opened/created at: " + databaseFile_.string());
    // From here on a failure keeps the connection: only a missing one is retried.
    try {
        db_->execute("PRAGMA journal_mode=WAL");
        db_->execute("PRAGMA synchronous=NORMAL");
        // Searches scan the whole table: mapping the file saves a read call per page. Inserts
        // touch random pages of the id index: a 32 MiB cache keeps them from being read again.
        db_->execute("PRAGMA mmap_size=1073741824");
        db_->execute("PRAGMA cache_size=-32768");
        createDatabaseSchema(*db_);
    } catch (const std::exception& error) {
        printError("Database setup error: ", error);
        return error.what();
    }
    report("Database schema initialized successfully");
    return std::nullopt;
}

SqliteConnection* DatabaseManager::connection() {
    if (!db_) {
        report("Database connection lost, attempting to recreate...");
        setupDatabase();
    }
    return db_ ? &*db_ : nullptr;
}

void DatabaseManager::complete(Completion completion) {
    if (completion) mainQueue_.post(std::move(completion));
}

void DatabaseManager::enqueue(std::function<void()> task) {
    std::lock_guard lock(batchMutex_);
    openBatch_.reset();
    dbQueue_.async(std::move(task));
}

void DatabaseManager::insertTransaction(Transaction transaction, Completion completion) {
    std::lock_guard lock(batchMutex_);
    if (!openBatch_ || openBatch_->inserts.size() >= kMaxInsertBatch) {
        openBatch_ = std::make_shared<InsertBatch>();
        dbQueue_.async([this, batch = openBatch_] { writeInsertBatch(batch); });
    }
    openBatch_->inserts.push_back({std::move(transaction), std::move(completion)});
}

void DatabaseManager::writeInsertBatch(const std::shared_ptr<InsertBatch>& batch) {
    std::vector<PendingInsert> inserts;
    {
        std::lock_guard lock(batchMutex_);
        if (openBatch_ == batch) openBatch_.reset();
        inserts = std::move(batch->inserts);
    }
    if (auto* db = connection()) {
        bool inTransaction = false;
        try {
            db->execute("BEGIN");
            inTransaction = true;
        } catch (const std::exception&) {
            // Not an insert failure: without the enclosing transaction each insert below still
            // commits on its own, and reports its own error.
        }
        std::size_t written = 0;
        for (const auto& pending : inserts) {
            try {
                auto insert = db->cached(kInsertTransactionSql);
                bindTransaction(*insert, pending.transaction);
                insert->run();
                ++written;
            } catch (const std::exception& error) {
                printError("Insert error: ", error);
            }
        }
        if (inTransaction) {
            try {
                db->execute("COMMIT");
            } catch (const std::exception& error) {
                // The rows written so far are lost with the transaction: report each one.
                for (std::size_t i = 0; i < written; ++i) printError("Insert error: ", error);
                try {
                    db->execute("ROLLBACK");
                } catch (const std::exception&) {
                    // Nothing left to undo: SQLite has already rolled back.
                }
            }
        }
    }
    std::vector<Completion> completions;
    for (auto& pending : inserts) {
        if (pending.completion) completions.push_back(std::move(pending.completion));
    }
    if (completions.empty()) return;
    mainQueue_.post([completions = std::move(completions)] {
        for (const auto& completion : completions) completion();
    });
}

template <typename Row, typename Search>
void DatabaseManager::enqueueSearch(Search search, std::function<void(std::vector<Row>)> completion) {
    enqueue([this, search = std::move(search), completion = std::move(completion)]() mutable {
        std::vector<Row> found;
        if (auto* db = connection()) {
            try {
                found = search(*db);
            } catch (const std::exception& error) {
                printError("Search error: ", error);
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
            return searchTransactions(db, query, includeBody, sortNewest, limit);
        },
        std::move(completion));
}

void DatabaseManager::searchListRows(std::string query, bool includeBody, bool sortNewest,
                                     int limit, ListSearchCompletion completion) {
    enqueueSearch<TrafficListRow>(
        [query = std::move(query), includeBody, sortNewest, limit](SqliteConnection& db) {
            return searchTrafficListRows(db, query, includeBody, sortNewest, limit);
        },
        std::move(completion));
}

void DatabaseManager::fetchTransaction(Uuid id,
                                       std::function<void(std::optional<Transaction>)> completion) {
    enqueue([this, id, completion = std::move(completion)]() mutable {
        std::optional<Transaction> found;
        if (auto* db = connection()) {
            try {
                found = findTransaction(*db, id);
            } catch (const std::exception& error) {
                printError("Search error: ", error);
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
            } catch (const std::exception& error) {
                printError("Delete error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

void DatabaseManager::fetchTransactions(
    std::vector<Uuid> ids, std::function<void(std::vector<std::optional<Transaction>>)> completion) {
    enqueue([this, ids = std::move(ids), completion = std::move(completion)]() mutable {
        std::vector<std::optional<Transaction>> found(ids.size());
        if (auto* db = connection()) {
            for (std::size_t i = 0; i < ids.size(); ++i) {
                try {
                    found[i] = findTransaction(*db, ids[i]);
                } catch (const std::exception& error) {
                    printError("Search error: ", error);
                }
            }
        }
        mainQueue_.post([completion = std::move(completion), found = std::move(found)]() mutable {
            completion(std::move(found));
        });
    });
}

void DatabaseManager::deleteAll(Completion completion) {
    enqueue([this, completion = std::move(completion)]() mutable {
        if (auto* db = connection()) {
            try {
                db->execute(R"(DELETE FROM "transactions")");
            } catch (const std::exception& error) {
                printError("Delete error: ", error);
            }
        }
        complete(std::move(completion));
    });
}

void DatabaseManager::waitUntilIdle() { dbQueue_.waitUntilIdle(); }

void DatabaseManager::runOnDatabaseQueue(std::function<void(SqliteConnection*)> work) {
    enqueue([this, work = std::move(work)] { work(connection()); });
}

}  // namespace morvalen
