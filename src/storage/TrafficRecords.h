#pragma once

#include <cstddef>
#include <span>

#include "proxy/Transaction.h"
#include "storage/SqliteHandle.h"

namespace morvalen {

// Whole-table changes to the stored traffic on a connection, for the terminal's commands; each
// throws SqliteError.

// Removes every exchange and its WebSocket messages (alerts and the whitelist stay); returns
// how many exchanges there were.
std::size_t deleteAllTransactions(SqliteConnection& db);

// Stores the exchanges in one transaction: all of them or, on a failure, none.
void insertTransactions(SqliteConnection& db, std::span<const Transaction> transactions);

}  // namespace morvalen
