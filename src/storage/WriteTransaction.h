#pragma once

#include "storage/SqliteHandle.h"

namespace morvalen {

// One SQLite write transaction, taken at once (BEGIN IMMEDIATE) and rolled back unless
// committed: a failure half-way leaves the tables as they were.
class WriteTransaction {
public:
    explicit WriteTransaction(SqliteConnection& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        if (!open_) return;
        try {
            db_.execute("ROLLBACK");
        } catch (const SqliteError&) {
            // SQLite has rolled back already when the statement that failed was a commit.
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

}  // namespace morvalen
