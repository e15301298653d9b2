#include "storage/TrafficRecords.h"

#include <sqlite3.h>

#include "storage/TransactionRow.h"
#include "storage/WebSocketMessageStore.h"

namespace morvalen {

namespace {

// Rolls back unless committed: a failure half-way leaves the table as it was.
class WriteTransaction {
public:
    explicit WriteTransaction(SqliteConnection& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (open_) {
            try {
                db_.execute("ROLLBACK");
            } catch (const SqliteError&) {
                // SQLite has rolled back already when the statement that failed was a commit.
            }
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit() {
        db_.execute("COMMIT");
        open_ = false;
    }

private:
    SqliteConnection& db_;
    bool open_ = true;
};

}  // namespace

std::size_t deleteAllTransactions(SqliteConnection& db) {
    WriteTransaction write(db);
    db.execute(R"(DELETE FROM "transactions")");
    const auto deleted = static_cast<std::size_t>(sqlite3_changes(db.get()));
    deleteWebSocketMessages(db, nullptr);
    write.commit();
    return deleted;
}

void insertTransactions(SqliteConnection& db, std::span<const Transaction> transactions) {
    WriteTransaction write(db);
    auto insert = db.prepare(kInsertTransactionSql);
    for (const Transaction& transaction : transactions) {
        bindTransaction(insert, transaction);
        insert.run();
        insert.reset();
    }
    write.commit();
}

}  // namespace morvalen
