#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "proxy/ProtocolType.h"
#include "proxy/Transaction.h"

namespace morvalen {

// One row of a traffic list: what a list shows and sorts by, without headers and bodies. A
// session of 100,000 exchanges keeps these in memory; the whole exchange is read from the
// traffic database when it is opened.
struct TransactionSummary {
    Uuid id;
    TimePoint timestamp;
    std::string method;
    std::string url;
    std::string host;
    std::string path;
    std::optional<int> statusCode;
    double duration = 0;  // seconds
    std::size_t requestBodySize = 0;
    std::size_t responseBodySize = 0;
    ProtocolType protocolType = ProtocolType::unknown;

    static TransactionSummary of(const Transaction& transaction);
};

// A row as lists hold it: shared and immutable, so a list of 100,000 grows by moving pointers,
// and a view may keep the rows it shows.
using TransactionRow = std::shared_ptr<const TransactionSummary>;

TransactionRow makeTransactionRow(const Transaction& transaction);

}  // namespace morvalen
