#include "cli/TransactionLine.h"

#include <cmath>

#include "proxy/RecordRedaction.h"

namespace morvalen::cli {

std::string transactionLine(const TransactionListing& row) {
    std::string line = formatClockTime(row.timestamp);
    line += ' ';
    line += row.method;
    line += ' ';
    // Rows stored by older versions may hold user-info ("user:password@").
    line += urlWithoutUserInfo(row.url);
    line += ' ';
    const bool failed = !row.error.empty();
    line += row.statusCode && !failed ? std::to_string(*row.statusCode) : "-";
    line += ' ';
    line += std::to_string(std::llround(row.duration * 1000.0));
    line += " ms";
    if (failed) line += " (" + row.error + ")";
    if (row.inProgress) line += " (still arriving)";
    if (!row.rules.empty()) {
        line += " [rules: ";
        for (std::size_t i = 0; i < row.rules.size(); ++i) line += (i == 0 ? "" : "; ") + row.rules[i];
        line += "]";
    }
    return line;
}

std::string transactionLine(const Transaction& transaction) {
    return transactionLine(TransactionSummary::of(transaction));
}

}  // namespace morvalen::cli
