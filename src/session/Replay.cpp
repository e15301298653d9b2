#include "session/Replay.h"

#include <utility>

#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"Replay"};

// Header fields are set one by one, each replacing an earlier one of the same name (names
// compare without regard to case, as in HTTP).
http::HttpHeaders requestHeaderFields(const HeaderMap& headers) {
    http::HttpHeaders fields;
    for (const auto& [name, value] : headers) fields.replaceOrAdd(name, value);
    return fields;
}

// Header bytes from the wire are kept as text; a stray non-UTF-8 byte becomes U+FFFD.
HeaderMap responseHeaderMap(const http::HttpHeaders& received) {
    http::HttpHeaders text;
    for (const auto& field : received) {
        text.add(decodeUtf8Lossy(field.name), decodeUtf8Lossy(field.value));
    }
    return headersToDictionary(text);
}

}  // namespace

std::optional<Transaction> sendReplayRequest(const HttpClient& client, const std::string& method,
                                             const std::string& url, const HeaderMap& headers,
                                             const std::string& body) {
    const auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    const auto start = now();

    HttpClientRequest request;
    request.method = method;
    request.url = url;
    request.headers = requestHeaderFields(headers);
    request.body = body;
    HttpClientOptions options;
    options.timeout = kReplayTimeout;
    options.useProxyEnvironment = true;
    const auto result = client.perform(request, options);

    Transaction::Fields fields;
    fields.timestamp = start;
    fields.method = method;
    fields.url = url;
    fields.host = parsed->hasHost() ? parsed->host : "unknown";
    fields.path = parsed->path;
    fields.duration = secondsBetween(start, now());
    fields.requestHeaders = headers;
    fields.requestBody = body;
    fields.protocolType = Transaction::detectProtocol(method, url, headers, body);

    if (result.succeeded()) {
        const auto& response = *result.response;
        fields.statusCode = response.status;
        fields.responseHeaders = responseHeaderMap(response.headers);
        // Binary or otherwise non-UTF-8 bodies are recorded empty rather than mangled.
        if (isValidUtf8(response.body)) fields.responseBody = response.body;
        kLog.status("Replay completed: " + std::to_string(response.status));
    } else {
        kLog.status("Replay failed: " + result.error);
        fields.responseBody = "Error: " + result.error;
    }
    return Transaction(std::move(fields));
}

void performRequest(const ReplayServices& services, std::string method, std::string url,
                    HeaderMap headers, std::string body) {
    services.queue.async([&client = services.client, addTransaction = services.addTransaction,
                          method = std::move(method), url = std::move(url),
                          headers = std::move(headers), body = std::move(body)] {
        if (auto transaction = sendReplayRequest(client, method, url, headers, body)) {
            addTransaction(std::move(*transaction));
        }
    });
}

void replayTransaction(const ReplayServices& services, const Transaction& transaction) {
    performRequest(services, transaction.method(), transaction.url(),
                   transaction.requestHeaders(), transaction.requestBody());
}

}  // namespace morvalen
