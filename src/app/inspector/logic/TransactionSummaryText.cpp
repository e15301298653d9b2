#include "app/inspector/logic/TransactionSummaryText.h"

#include <cstdio>

#include "platform/DateTime.h"

namespace morvalen::app {

namespace {

std::string headerLines(const http::HttpHeaders& headers) {
    if (headers.empty()) return " (none)\n";
    std::string lines = "\n";
    for (const auto& [name, value] : headers) lines += "  " + name + ": " + value + "\n";
    return lines;
}

}  // namespace

std::string transactionSummaryText(const Transaction& transaction) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f s", transaction.duration());
    std::string text = "Transaction\n";
    text += "id: " + transaction.id().toString() + "\n";
    text += "timestamp: " + formatIso8601(transaction.timestamp()) + "\n";
    text += "method: " + transaction.method() + "\n";
    text += "url: " + transaction.url() + "\n";
    text += "host: " + transaction.host() + "\n";
    text += "path: " + transaction.path() + "\n";
    text += "statusCode: " +
            (transaction.statusCode() ? std::to_string(*transaction.statusCode()) : "none") + "\n";
    text += "duration: " + std::string(duration) + "\n";
    text += "requestHeaders:" + headerLines(transaction.requestHeaders());
    text += "responseHeaders:" + headerLines(transaction.responseHeaders());
    if (!transaction.responseTrailers().empty()) {
        text += "responseTrailers:" + headerLines(transaction.responseTrailers());
    }
    text += "requestBody: " + transaction.requestBody() + "\n";
    text += "responseBody: " + transaction.responseBody() + "\n";
    text += "protocolType: " + std::string(rawValue(transaction.protocolType()));
    return text;
}

}  // namespace morvalen::app
