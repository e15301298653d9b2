#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/HttpTypes.h"

namespace morvalen {

struct HttpClientRequest {
    std::string method = "GET";
    std::string url;              // http:// or https:// only
    http::HttpHeaders headers;    // sent in this order
    std::string body;             // sent when not empty
};

struct HttpClientOptions {
    // The whole exchange (connect, send, wait, receive) must finish within this time.
    std::chrono::milliseconds timeout{std::chrono::seconds{60}};
    // http_proxy, https_proxy and no_proxy (the platform's proxy settings) apply when true,
    // except a proxy that names this program's own listener (see OwnListeningEndpoint.h): the
    // request goes direct then.
    bool useProxyEnvironment = true;
    // When set ("http://127.0.0.1:8888"), every request goes through this proxy, whatever the
    // environment says (http_proxy, no_proxy and the rest are not read).
    std::optional<std::string> proxy;
    bool followRedirects = true;
    // Roots that verify https servers; when absent, the file named by SSL_CERT_FILE, as for the
    // rest of the program's TLS, or else the system's bundle.
    std::optional<std::filesystem::path> caBundleFile;
    // When set, the transfer is abandoned (an error result) soon after the flag turns true, so an
    // owner can stop waiting for a slow server. libcurl checks it at least once a second.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

struct HttpClientResponse {
    int status = 0;
    http::HttpHeaders headers;  // of the final response, in wire order
    std::string body;           // with any content coding (gzip, br, ...) removed
    // The header fields of the last request as it went out (libcurl adds Host, lengths and
    // Accept-Encoding), so a record can show what was really sent.
    http::HttpHeaders sentHeaders;
    std::uint64_t bodyWireBytes = 0;  // the body as it came, before any coding was undone
    bool http2 = false;               // the exchange went over HTTP/2
};

// What kind of failure ended a request, for callers that tell the user what to do next.
enum class HttpClientFailure {
    none,
    couldNotConnect,  // nothing listened at the server's (or the proxy's) address
    tls,              // the TLS handshake failed or the server's certificate was not trusted
    other,
};

struct HttpClientResult {
    std::optional<HttpClientResponse> response;  // present on success
    std::string error;                           // what went wrong otherwise
    HttpClientFailure failure = HttpClientFailure::none;
    bool succeeded() const { return response.has_value(); }
};

// A blocking HTTP/1.1 and HTTP/2 client on libcurl; run it on a worker queue. Every call is a
// session of its own: it opens at most one connection at a time (redirects reuse it) and shares
// nothing with other calls, so calls may run on several threads at once.
//
// The client frames the body itself: Content-Length and Transfer-Encoding given by the caller
// are not sent, so an edited body can never disagree with a stale length. Header names or
// values holding CR, LF or NUL, and methods that are not HTTP tokens, are refused rather than
// allowed to inject extra header lines.
class HttpClient {
public:
    HttpClient();
    HttpClientResult perform(const HttpClientRequest& request,
                             const HttpClientOptions& options = {}) const;
};

}  // namespace morvalen
