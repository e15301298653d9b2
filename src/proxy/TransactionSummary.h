#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "proxy/ProtocolType.h"
#include "proxy/Transaction.h"

namespace morvalen {

// What a traffic list shows of one exchange and finds it by: no headers and no bodies, so a list
// stays small whatever the bodies weigh. The stored list's search reads rows of this alone.
struct TransactionListing {
    Uuid id;
    TimePoint timestamp;
    std::string method;
    std::string url;
    std::string host;
    std::string path;
    std::optional<int> statusCode;
    double duration = 0;  // seconds
    std::string error;       // why it ended early; empty when it completed
    bool inProgress = false;  // its response is still arriving
    std::shared_ptr<const ClientProcess> client;  // who sent it, when known
    bool pinned = false;  // the user's "Keep" mark: retention never removes it (stored rows only)
    std::vector<std::string> rules;  // the rules that changed it; usually none
};

// One row of the session's list: the listing and what the session counts besides (body sizes
// cost a read of every body in the database, so the stored list's search leaves them out). A
// session of 100,000 exchanges keeps these in memory; the whole exchange is read from the traffic
// database when it is opened.
struct TransactionSummary : TransactionListing {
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
