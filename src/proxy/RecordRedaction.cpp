#include "proxy/RecordRedaction.h"

#include <algorithm>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

constexpr std::string_view kProxyAuthorization = "Proxy-Authorization";

bool isProxyCredential(std::string_view name) {
    return equalsIgnoringAsciiCase(name, kProxyAuthorization);
}

}  // namespace

http::HttpHeaders redactedRecordHeaders(http::HttpHeaders headers) {
    for (http::HttpHeader& field : headers.fields()) {
        if (isProxyCredential(field.name)) field.value = kRedactedCredential;
    }
    return headers;
}

std::map<std::string, std::string> redactedRecordHeaders(std::map<std::string, std::string> headers) {
    for (auto& [name, value] : headers) {
        if (isProxyCredential(name)) value = kRedactedCredential;
    }
    return headers;
}

std::string urlWithoutUserInfo(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::string(url);
    const std::size_t authorityBegin = schemeEnd + 3;
    const auto authorityEnd = url.find_first_of("/?#", authorityBegin);
    const std::string_view authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
    // The last '@' ends the user-info: a password may hold one unescaped.
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string stripped(url.substr(0, authorityBegin));
    stripped.append(url.substr(authorityBegin + at + 1));
    return stripped;
}

Transaction redactedRecord(Transaction transaction) {
    const auto holdsCredential = [](const http::HttpHeader& field) {
        return isProxyCredential(field.name) && field.value != kRedactedCredential;
    };
    const http::HttpHeaders& headers = transaction.requestHeaders();
    const bool urlHoldsUserInfo = urlWithoutUserInfo(transaction.url()) != transaction.url();
    if (!urlHoldsUserInfo && std::none_of(headers.begin(), headers.end(), holdsCredential)) {
        return transaction;
    }
    Transaction::Fields fields = transaction.fields();
    fields.url = urlWithoutUserInfo(fields.url);
    fields.requestHeaders = redactedRecordHeaders(std::move(fields.requestHeaders));
    return Transaction(transaction.id(), std::move(fields), transaction.clientProcess());
}

}  // namespace morvalen
