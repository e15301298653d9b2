#pragma once

#include <string>

#include "proxy/Transaction.h"
#include "proxy/TransactionSummary.h"

namespace morvalen::cli {

// "02:03:04.123 GET http://example.com/ 200 12 ms" — one console line per captured exchange.
// An exchange that ended early shows "-" and, at the end, what ended it.
std::string transactionLine(const TransactionListing& row);
std::string transactionLine(const Transaction& transaction);

}  // namespace morvalen::cli
