#include "proxy/TransactionSummary.h"

namespace morvalen {

TransactionSummary TransactionSummary::of(const Transaction& transaction) {
    return TransactionSummary{transaction.id(),
                              transaction.timestamp(),
                              transaction.method(),
                              transaction.url(),
                              transaction.host(),
                              transaction.path(),
                              transaction.statusCode(),
                              transaction.duration(),
                              transaction.requestBody().size(),
                              transaction.responseBody().size(),
                              transaction.protocolType()};
}

TransactionRow makeTransactionRow(const Transaction& transaction) {
    return std::make_shared<const TransactionSummary>(TransactionSummary::of(transaction));
}

}  // namespace morvalen
