#include "cli/TransactionLine.h"

#include <cmath>

#include "proxy/RecordRedaction.h"

namespace morvalen::cli {

std::string transactionLine(const Transaction& transaction) {
    std::string line = formatClockTime(transaction.timestamp());
    line += ' ';
    line += transaction.method();
    line += ' ';
    // Rows stored by older versions may hold user-info ("user:password@").
    line += urlWithoutUserInfo(transaction.url());
    line += ' ';
    line += transaction.statusCode() ? std::to_string(*transaction.statusCode()) : "-";
    line += ' ';
    line += std::to_string(std::llround(transaction.duration() * 1000.0));
    line += " ms";
    return line;
}

}  // namespace morvalen::cli
