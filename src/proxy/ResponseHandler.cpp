#include "proxy/ResponseHandler.h"

#include <cstdio>
#include <stdexcept>

#include <asio/post.hpp>

#include "platform/Url.h"
#include "proxy/AppConfig.h"
#include "proxy/BodyDecoders.h"
#include "proxy/ClientConnection.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

std::string hexPrefix(std::string_view bytes, std::size_t count) {
    std::string hex;
    char digits[4];
    for (std::size_t i = 0; i < std::min(count, bytes.size()); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
        if (!hex.empty()) hex += ' ';
        hex += digits;
    }
    return hex;
}

}  // namespace

bool connectionMustClose(const http::HttpRequestHead& request,
                         const http::HttpResponseHead& response) {
    if (request.headers.containsToken("Connection", "close")) return true;
    if (response.headers.containsToken("Connection", "close")) return true;
    const bool http10 = request.version.major == 1 && request.version.minor == 0;
    return http10 && !request.headers.containsToken("Connection", "keep-alive");
}

ResponseHandler::ResponseHandler(Setup setup) : setup_(std::move(setup)) {}

const std::string& ResponseHandler::exchangeURL() const {
    return setup_.fullURL ? *setup_.fullURL : setup_.requestHead.uri;
}

std::shared_ptr<ClientConnection> ResponseHandler::activeClient() const {
    auto client = setup_.client.lock();
    if (!client || !client->isActive() || client->exchangeSerial() != setup_.exchangeSerial) {
        return nullptr;
    }
    return client;
}

void ResponseHandler::onResponseHead(http::HttpResponseHead head) {
    responseHead_ = std::move(head);
    responseBody_.reset();
    intercepting_ = setup_.hooks->interceptingResponses();
    if (AppConfig::shared().verboseLogging()) {
        proxyVerbose("[PROXY] Response: " + std::to_string(responseHead_->status) + " for " +
                     setup_.requestHead.method + " " + exchangeURL());
        if (auto location = responseHead_->headers.first("Location")) {
            proxyVerbose("[PROXY]   -> Redirect to: " + std::string(*location));
        }
    }
    if (!intercepting_) {
        if (auto client = activeClient()) {
            client->writeResponseHead(*responseHead_, setup_.requestHead.method);
        }
    }
}

void ResponseHandler::onResponseBody(std::string_view bytes) {
    if (!responseBody_) {
        responseBody_.emplace(bytes);
    } else {
        responseBody_->append(bytes);
    }
    if (!intercepting_) {
        if (auto client = activeClient()) client->writeResponseBody(bytes);
    }
}

void ResponseHandler::onResponseEnd(http::HttpHeaders trailers) {
    if (!responseHead_ || ended_) return;
    ended_ = true;
    std::string text = bodyText();
    if (intercepting_) {
        holdAtBreakpoint(std::move(trailers), std::move(text));
        return;
    }
    auto client = activeClient();
    if (!client) return;
    client->writeResponseEnd(trailers);
    client->flush();
    logTransaction(*responseHead_, text);
    finishWithClient(*client, *responseHead_);
}

std::string ResponseHandler::bodyText() const {
    const bool verbose = AppConfig::shared().verboseLogging();
    if (!responseBody_) {
        if (verbose) proxyVerbose("[PROXY] WARNING: No response body buffer");
        return "";
    }
    const std::string& body = *responseBody_;
    const auto encoding = responseHead_->headers.first("Content-Encoding");
    std::string text;
    const std::string lowered = encoding ? http::toLower(*encoding) : std::string();
    if (encoding && !encoding->empty() &&
        (lowered.find("gzip") != std::string::npos || lowered.find("deflate") != std::string::npos)) {
        if (verbose) {
            proxyVerbose("[PROXY] Decompressing " + std::string(*encoding) + " response (" +
                         std::to_string(body.size()) + " bytes)");
        }
        DecodedBody decoded = decompressIfNeededCapped(body, *encoding);
        if (verbose) {
            proxyVerbose("[PROXY] Compressed: " + std::to_string(body.size()) +
                         " bytes -> Decompressed: " + std::to_string(decoded.bytes.size()) +
                         " bytes");
        }
        // The cut can fall inside a character; that alone must not make the text unreadable.
        if (decoded.truncated) dropIncompleteUtf8Tail(decoded.bytes);
        if (isValidUtf8(decoded.bytes)) {
            if (verbose) proxyVerbose("[PROXY] Successfully converted to UTF-8 string");
            text = std::move(decoded.bytes);
        } else {
            if (verbose) proxyVerbose("[PROXY] WARNING: Decompressed data is not valid UTF-8");
            text = "(invalid UTF-8)";
        }
        if (decoded.truncated) {
            text += '\n';
            text += kTruncatedBodyMarker;
        }
    } else {
        text = decodeUtf8Lossy(body);
        if (verbose && (text.empty() || text.find(replacementCharacter) != std::string::npos)) {
            proxyVerbose("[PROXY] WARNING: String conversion failed or contains replacement chars");
            proxyVerbose("[PROXY]   Buffer size: " + std::to_string(body.size()) + " bytes");
            proxyVerbose("[PROXY]   Content-Encoding: " +
                         (encoding ? std::string(*encoding) : std::string("none")));
            proxyVerbose("[PROXY]   First 20 bytes (hex): " + hexPrefix(body, 20));
        }
    }
    if (verbose && !text.empty() && text.find(replacementCharacter) == std::string::npos) {
        proxyVerbose("[PROXY] Response body: " + std::to_string(utf8CharacterCount(text)) +
                     " chars");
    }
    return text;
}

void ResponseHandler::holdAtBreakpoint(http::HttpHeaders trailers, std::string text) {
    const HeaderMap headerMap = headersToDictionary(responseHead_->headers);
    const std::string& url = setup_.requestHead.uri;
    const int status = responseHead_->status;
    const std::string filter = setup_.hooks->interceptFilter();
    if (!filter.empty() && url.find(filter) == std::string::npos) {
        if (activeClient()) {
            sendModifiedResponse(trailers, status, headerMap, text, *responseHead_, text);
        }
        return;
    }
    auto originalHead = std::make_shared<http::HttpResponseHead>(*responseHead_);
    auto originalText = std::make_shared<std::string>(text);
    auto heldTrailers = std::make_shared<http::HttpHeaders>(std::move(trailers));
    setup_.hooks->interceptResponse(
        setup_.requestHead.method, url, status, headerMap, text,
        [client = setup_.client, owner = owner_, originalHead, originalText,
         heldTrailers](ModifiedRequest modified) {
            auto connection = client.lock();
            if (!connection) return;  // the client has gone: nothing is sent or recorded
            asio::post(connection->loop(), [owner, originalHead, originalText, heldTrailers,
                                            modified = std::move(modified)] {
                auto upstream = owner.lock();
                if (!upstream) return;
                ResponseHandler& handler = upstream->responseHandler();
                auto current = handler.activeClient();
                if (!current) return;
                if (modified.shouldDrop) {
                    current->close();
                    return;
                }
                handler.sendModifiedResponse(*heldTrailers, modified.statusCode, modified.headers,
                                             modified.body, *originalHead, *originalText);
            });
        });
}

void ResponseHandler::sendModifiedResponse(const http::HttpHeaders& trailers,
                                           std::optional<int> statusCode,
                                           const std::optional<HeaderMap>& headers,
                                           const std::optional<std::string>& body,
                                           const http::HttpResponseHead& originalResponse,
                                           const std::string& originalBody) {
    auto client = activeClient();
    if (!client) return;
    http::HttpResponseHead head = originalResponse;
    if (statusCode) {
        head.status = *statusCode;
        head.reason = std::string(http::standardReasonPhrase(*statusCode));
    }
    if (headers) {
        http::HttpHeaders replaced;
        for (const auto& [name, value] : *headers) replaced.add(name, value);
        head.headers = std::move(replaced);
    }
    const std::string& text = body ? *body : originalBody;
    // The body is now decoded text: the server's coding and framing no longer describe it.
    head.headers.remove("Content-Encoding");
    head.headers.remove("Transfer-Encoding");
    if (!text.empty()) {
        head.headers.remove("Content-Length");
        head.headers.add("Content-Length", std::to_string(text.size()));
    }
    try {
        client->writeResponseHead(head, setup_.requestHead.method);
        if (!text.empty()) client->writeResponseBody(text);
        client->writeResponseEnd(trailers);
    } catch (const std::invalid_argument& invalid) {
        // Edited headers that cannot go on the wire: the client gets a clean 502 instead.
        proxyVerbose(std::string("[PROXY] Edited response cannot be sent: ") + invalid.what());
        client->discardUnflushed();
        sendError(*client);
        client->finishExchange(false);
        return;
    }
    client->flush();
    logTransaction(head, text);
    finishWithClient(*client, head);
}

void ResponseHandler::finishWithClient(ClientConnection& client,
                                       const http::HttpResponseHead& sentHead) {
    client.finishExchange(connectionMustClose(setup_.requestHead, sentHead));
}

void ResponseHandler::upstreamFailed(const std::string& reason) {
    if (ended_) return;
    ended_ = true;
    proxyVerbose("[PROXY] Upstream failed for " + setup_.requestHead.method + " " + exchangeURL() +
                 ": " + reason);
    auto client = activeClient();
    if (!client) return;
    // Nothing of the response was flushed yet, so the client can still get a clean 502.
    client->discardUnflushed();
    sendError(*client);
    client->finishExchange(false);
}

void ResponseHandler::logTransaction(const http::HttpResponseHead& response,
                                     const std::string& responseBody) {
    const std::string& urlText = exchangeURL();
    const auto url = Url::parse(urlText);
    if (!url) return;
    Transaction::Fields fields;
    fields.timestamp = setup_.startTime;
    fields.method = setup_.requestHead.method;
    fields.url = urlText;
    fields.host = url->hasHost() ? url->host : "unknown";
    fields.path = url->path;
    fields.statusCode = response.status;
    fields.duration = secondsBetween(setup_.startTime, now());
    fields.requestHeaders = headersToDictionary(setup_.requestHead.headers);
    fields.responseHeaders = headersToDictionary(response.headers);
    fields.requestBody = setup_.requestBody;
    fields.responseBody = responseBody;
    fields.protocolType = Transaction::detectProtocol(fields.method, urlText,
                                                      fields.requestHeaders, fields.requestBody);
    if (setup_.onTransaction) setup_.onTransaction(Transaction(std::move(fields)));
}

}  // namespace morvalen
