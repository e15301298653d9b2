#include "proxy/TransactionSummary.h"

namespace morvalen {

TransactionSummary TransactionSummary::of(const Transaction& transaction) {
    TransactionSummary summary;
    summary.id = transaction.id();
    summary.timestamp = transaction.timestamp();
    summary.method = transaction.method();
    summary.url = transaction.url();
    summary.host = transaction.host();
    summary.path = transaction.path();
    summary.statusCode = transaction.statusCode();
    summary.duration = transaction.duration();
    summary.error = transaction.error();
    summary.inProgress = transaction.inProgress();
    summary.client = transaction.clientProcess();
    summary.rules = transaction.rules();
    summary.requestBodySize = transaction.requestBody().size();
    summary.responseBodySize = transaction.responseBody().size();
    summary.protocolType = transaction.protocolType();
    return summary;
}

TransactionRow makeTransactionRow(const Transaction& transaction) {
    return std::make_shared<const TransactionSummary>(TransactionSummary::of(transaction));
}

}  // namespace morvalen
