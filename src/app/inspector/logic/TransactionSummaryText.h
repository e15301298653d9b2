#pragma once

#include <string>

#include "proxy/Transaction.h"

namespace morvalen::app {

// A readable dump of every field of the exchange, one "name: value" per line in field order,
// for "Copy Summary".
std::string transactionSummaryText(const Transaction& transaction);

}  // namespace morvalen::app
