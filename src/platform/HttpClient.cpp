#include "platform/HttpClient.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/AsciiCase.h"
#include "platform/CurlHandles.h"
#include "platform/ProxyEnvironment.h"

namespace morvalen {

namespace {

// libcurl's process-wide set-up, done once by whichever thread gets here first; it is never
// torn down, because other threads may still be using libcurl at exit.
CURLcode globalInitResult() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!isTokenCharacter(c)) return false;
    }
    return true;
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// What the transfer callbacks fill in.
struct Received {
    http::HttpHeaders headers;
    std::string body;
    http::HttpHeaders sentHeaders;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userData) {
    const std::size_t length = size * count;
    try {
        static_cast<Received*>(userData)->body.append(data, length);
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
    return length;
}

// Called once per header line of every response on the way (redirects, interim answers, a
// proxy's CONNECT answer); only the last response's headers are kept.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* userData) {
    const std::size_t length = size * count;
    auto& headers = static_cast<Received*>(userData)->headers.fields();
    const std::string_view line(data, length);
    try {
        if (line.starts_with("HTTP/")) {
            headers.clear();
        } else if (trimmed(line).empty()) {
            // the blank line that ends a head
        } else if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
            headers.back().value += ' ';
            headers.back().value += trimmed(line);
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.push_back({std::string(trimmed(line.substr(0, colon))),
                               std::string(trimmed(line.substr(colon + 1)))});
        }
    } catch (...) {
        return 0;
    }
    return length;
}

// Sees every request head libcurl sends (each redirect's, and a proxy's CONNECT); the last one
// that is not a CONNECT is kept.
int onDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* userData) {
    if (type != CURLINFO_HEADER_OUT) return 0;
    const std::string_view head(data, size);
    if (head.starts_with("CONNECT ")) return 0;
    try {
        auto& sent = static_cast<Received*>(userData)->sentHeaders;
        sent = {};
        std::size_t from = head.find("\r\n");  // past the request line
        while (from != std::string_view::npos && from + 2 < head.size()) {
            from += 2;
            const auto end = head.find("\r\n", from);
            const auto line = head.substr(from, end == std::string_view::npos ? end : end - from);
            if (const auto colon = line.find(':'); colon != std::string_view::npos) {
                sent.add(std::string(trimmed(line.substr(0, colon))),
                         std::string(trimmed(line.substr(colon + 1))));
            }
            from = end;
        }
    } catch (...) {
        // Only the record's copy of the head is lost; the transfer goes on.
    }
    return 0;
}

// Progress callback: a non-zero answer makes libcurl abort the transfer.
int onProgress(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(userData)->load() ? 1 : 0;
}

// Applies options in order and remembers the first one libcurl refuses.
class OptionSetter {
public:
    explicit OptionSetter(CURL* handle) : handle_(handle) {}
    template <typename Value>
    void operator()(CURLoption option, Value value) {
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
    }
    CURLcode result() const { return result_; }

private:
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
};

// Header lines for the request, in the caller's order. libcurl's own defaults that the caller
// did not ask for (a form Content-Type on bodies, "Expect: 100-continue") are suppressed.
std::optional<std::string> buildHeaderList(const http::HttpHeaders& headers, CurlHeaderList& list) {
    for (const auto& field : headers) {
        if (!isToken(field.name) || !isSafeHeaderValue(field.value)) {
            return "Invalid header field: " + field.name;
        }
        if (equalsIgnoringAsciiCase(field.name, "Content-Length") ||
            equalsIgnoringAsciiCase(field.name, "Transfer-Encoding")) {
            continue;
        }
        // "Name:" would tell libcurl to drop the header; "Name;" sends it with an empty value.
        const std::string line =
            field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
        if (!list.append(line)) return std::string("Out of memory");
    }
    for (const char* suppressed : {"Content-Type", "Expect"}) {
        if (!headers.contains(suppressed) && !list.append(std::string(suppressed) + ":")) {
            return std::string("Out of memory");
        }
    }
    return std::nullopt;
}

// Sets the method and body the way libcurl expects, so that redirects treat them as a browser
// would (a custom method string is only used where libcurl has no method of its own).
void setMethodAndBody(OptionSetter& set, const HttpClientRequest& request) {
    const auto& method = request.method;
    if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (!request.body.empty()) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
        if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// The program's own requests must never pass through its own listener: the listener would check
// them, raise alerts about them and post those alerts again, without end.
bool proxyLoopsBack(const HttpClientRequest& request) {
    const auto endpoint = ownListeningEndpoint();
    if (!endpoint) return false;
    const auto proxy = environmentProxyFor(request.url);
    return proxy && proxyNamesEndpoint(*proxy, *endpoint);
}

HttpClientResult failure(std::string error, HttpClientFailure kind = HttpClientFailure::other) {
    HttpClientResult result;
    result.error = std::move(error);
    result.failure = kind;
    return result;
}

HttpClientFailure failureKind(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpClientFailure::couldNotConnect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return HttpClientFailure::tls;
        default:
            return HttpClientFailure::other;
    }
}

}  // namespace

HttpClient::HttpClient() { globalInitResult(); }

HttpClientResult HttpClient::perform(const HttpClientRequest& request,
                                     const HttpClientOptions& options) const {
    if (const auto init = globalInitResult(); init != CURLE_OK) {
        return failure(curl_easy_strerror(init));
    }
    if (!isToken(request.method)) return failure("Invalid request method: " + request.method);

    CurlEasy handle(curl_easy_init());
    if (!handle) return failure("Could not create an HTTP transfer");
    CurlHeaderList headerList;
    if (auto error = buildHeaderList(request.headers, headerList)) return failure(*error);

    Received received;
    char errorText[CURL_ERROR_SIZE] = {};
    const char* caFile = std::getenv("SSL_CERT_FILE");
    const std::string caBundle =
        options.caBundleFile ? options.caBundleFile->string() : (caFile ? caFile : "");

    OptionSetter set(handle.get());
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, request.url.c_str());
    // Outside input names the URL: it must never reach local files or other protocols.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, 16L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    set(CURLOPT_MAXCONNECTS, 1L);
    set(CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can undo
    if (options.proxy) {
        set(CURLOPT_PROXY, options.proxy->c_str());
        set(CURLOPT_NOPROXY, "");  // an empty list, not no_proxy from the environment
    } else if (!options.useProxyEnvironment || proxyLoopsBack(request)) {
        set(CURLOPT_PROXY, "");
    }
    if (!caBundle.empty()) set(CURLOPT_CAINFO, caBundle.c_str());
    set(CURLOPT_HTTPHEADER, headerList.get());
    setMethodAndBody(set, request);
    set(CURLOPT_WRITEFUNCTION, &onBody);
    set(CURLOPT_WRITEDATA, &received);
    set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
    set(CURLOPT_HEADERDATA, &received);
    set(CURLOPT_DEBUGFUNCTION, &onDebug);
    set(CURLOPT_DEBUGDATA, &received);
    set(CURLOPT_VERBOSE, 1L);  // only so that the debug function sees the heads sent
    if (options.cancelled) {
        set(CURLOPT_XFERINFOFUNCTION, &onProgress);
        set(CURLOPT_XFERINFODATA, static_cast<const void*>(options.cancelled.get()));
        set(CURLOPT_NOPROGRESS, 0L);
    }
    if (set.result() != CURLE_OK) return failure(curl_easy_strerror(set.result()));

    const CURLcode code = curl_easy_perform(handle.get());
    if (code == CURLE_ABORTED_BY_CALLBACK) return failure("Cancelled");
    if (code != CURLE_OK) {
        return failure(errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code),
                       failureKind(code));
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) return failure("No HTTP response");

    curl_off_t downloaded = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    HttpClientResult result;
    result.response = HttpClientResponse{static_cast<int>(status), std::move(received.headers),
                                         std::move(received.body), std::move(received.sentHeaders),
                                         static_cast<std::uint64_t>(std::max<curl_off_t>(downloaded, 0))};
    long version = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_HTTP_VERSION, &version);
    result.response->http2 = version == CURL_HTTP_VERSION_2_0;
    return result;
}

}  // namespace morvalen
