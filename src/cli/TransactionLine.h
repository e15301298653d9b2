#pragma once

#include <string>

#include "proxy/Transaction.h"

namespace morvalen::cli {

// "02:03:04.123 GET http://example.com/ 200 12 ms" — one console line per captured exchange.
std::string transactionLine(const Transaction& transaction);

}  // namespace morvalen::cli
