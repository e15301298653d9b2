#include "session/Replay.h"

#include <utility>

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/BodyDecoders.h"
#include "proxy/HopByHop.h"
#include "proxy/RecordRedaction.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"Replay"};

// The fields in their order, repeats kept, without those that belonged to the client's
// connection to the proxy (Proxy-Connection, Proxy-Authorization, Connection and the fields it
// names...): the proxy never passed them on, and a replay must not either.
http::HttpHeaders requestHeaderFields(const http::HttpHeaders& headers) {
    http::HttpHeaders fields = headers;
    removeHopByHopFields(fields);
    return fields;
}

// What goes out when libcurl does not say: the caller's fields with the length of this body
// (the client frames the body itself, so a stored length never goes out).
http::HttpHeaders expectedSentHeaders(const http::HttpHeaders& fields, std::string_view method,
                                      const std::string& body) {
    http::HttpHeaders sent = fields;
    sent.remove("Content-Length");
    sent.remove("Transfer-Encoding");
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
        sent.add("Content-Length", std::to_string(body.size()));
    }
    return sent;
}

}  // namespace

std::optional<Transaction> sendReplayRequest(const HttpClient& client, const std::string& method,
                                             const std::string& storedURL,
                                             const http::HttpHeaders& headers,
                                             const std::string& body,
                                             std::shared_ptr<const std::atomic<bool>> cancelled) {
    // Rows stored before the record dropped it may still hold a URL's user-info: libcurl would
    // send it as Authorization. (Proxy-Authorization goes with the hop-by-hop fields.)
    const std::string url = urlWithoutUserInfo(storedURL);
    const auto parsed = Url::parse(url);
    if (!parsed) return std::nullopt;
    const auto start = now();

    HttpClientRequest request;
    request.method = method;
    request.url = url;
    // In the caller's order, a repeated field repeated: the head as recorded or as typed.
    request.headers = requestHeaderFields(headers);
    request.body = body;
    HttpClientOptions options;
    options.timeout = kReplayTimeout;
    options.useProxyEnvironment = true;
    options.cancelled = cancelled;
    auto result = client.perform(request, options);
    if (cancelled && cancelled->load() && !result.succeeded()) {
        kLog.status("Replay cancelled: " + url);
        return std::nullopt;
    }

    Transaction::Fields fields;
    fields.timestamp = start;
    fields.method = method;
    fields.url = url;
    fields.host = parsed->hasHost() ? parsed->host : "unknown";
    fields.path = parsed->path;
    fields.duration = secondsBetween(start, now());
    // The record shows the request as it went out: the stored body byte for byte, the header
    // fields with the length recomputed for it.
    fields.requestHeaders = result.succeeded() && !result.response->sentHeaders.empty()
                                ? result.response->sentHeaders
                                : expectedSentHeaders(request.headers, method, body);
    fields.requestBody = body;
    fields.requestBodyWireSize = body.size();
    fields.protocolType = Transaction::detectProtocol(method, url, fields.requestHeaders, body);

    if (result.succeeded()) {
        auto& response = *result.response;
        fields.statusCode = response.status;
        fields.responseHeaders = response.headers;
        // The client undid any content coding, as the proxy does for its record.
        if (const auto coding = response.headers.first("Content-Encoding")) {
            fields.responseBodyEncoding = std::string(*coding);
        }
        fields.responseBody = std::move(response.body);
        fields.responseBodyWireSize = response.bodyWireBytes;
        if (response.http2) fields.httpVersion = "HTTP/2";
        if (fields.responseBody.size() > kMaxDecodedBodyBytes) {
            fields.responseBody.resize(kMaxDecodedBodyBytes);
            fields.responseBodyCut = BodyCut::sizeLimit;
        }
        kLog.status("Replay completed: " + std::to_string(response.status));
    } else {
        kLog.status("Replay failed: " + result.error);
        fields.responseBodyWireSize = 0;
        fields.responseBody = "Error: " + result.error;
        fields.error = result.error;
    }
    return Transaction(std::move(fields));
}

void performRequest(const ReplayServices& services, std::string method, std::string url,
                    http::HttpHeaders headers, std::string body) {
    services.queue.async([&client = services.client, addTransaction = services.addTransaction,
                          cancelled = services.cancelled, method = std::move(method),
                          url = std::move(url), headers = std::move(headers),
                          body = std::move(body)] {
        if (cancelled && cancelled->load()) return;
        if (auto transaction = sendReplayRequest(client, method, url, headers, body, cancelled)) {
            addTransaction(std::move(*transaction));
        }
    });
}

void replayTransaction(const ReplayServices& services, const Transaction& transaction) {
    performRequest(services, transaction.method(), transaction.url(),
                   transaction.requestHeaders(), transaction.requestBody());
}

}  // namespace morvalen
