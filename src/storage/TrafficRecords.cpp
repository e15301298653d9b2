/*
 * Empties the stored traffic or adds exchanges to it, each inside one WriteTransaction that is
 * committed as the last database step.
 */
#include "storage/TrafficRecords.h"

#include <sqlite3.h>

#include "storage/TransactionRow.h"
#include "storage/WriteTransaction.h"
#include "storage/WebSocketMessageStore.h"

namespace morvalen {

std::size_t deleteAllTransactions(SqliteConnection& db) {
    WriteTransaction write(db);
    db.execute(R"(DELETE FROM "transactions")");
    // Counts the rows of the latest DELETE, so it is read before the messages are deleted.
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
        // Makes the statement ready for the next exchange and drops the views into this one.
        insert.reset();
    }
    write.commit();
}

}  // namespace morvalen
