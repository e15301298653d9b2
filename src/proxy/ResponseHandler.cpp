#include "proxy/ResponseHandler.h"

#include <cstdio>
#include <stdexcept>

#include <asio/post.hpp>

#include "platform/AsciiCase.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/BodyDecoders.h"
#include "proxy/ClientConnection.h"
#include "proxy/FlowControl.h"
#include "proxy/HopByHop.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/StreamedRequestBody.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"ResponseHandler"};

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

bool isCompressed(std::string_view loweredEncoding) {
    return loweredEncoding.find("gzip") != std::string_view::npos ||
           loweredEncoding.find("deflate") != std::string_view::npos ||
           loweredEncoding == "br";
}

// A body that the encoder will end by closing the connection (no length, not chunked).
bool bodyEndsWithClose(const http::HttpResponseHead& head, std::string_view requestMethod) {
    const bool bodyAllowed = requestMethod != "HEAD" && head.status >= 200 && head.status != 204 &&
                             head.status != 304;
    if (!bodyAllowed || head.headers.contains("Content-Length")) return false;
    if (head.headers.contains("Transfer-Encoding")) {
        return !head.headers.containsToken("Transfer-Encoding", "chunked");
    }
    return head.version.major == 1 && head.version.minor == 0;
}

}  // namespace

// The origin's "Connection: close" is about its own connection: the client's stays open.
bool connectionMustClose(const http::HttpRequestHead& request) {
    if (request.headers.containsToken("Connection", "close")) return true;
    const bool http10 = request.version.major == 1 && request.version.minor == 0;
    return http10 && !request.headers.containsToken("Connection", "keep-alive");
}

ResponseHandler::ResponseHandler(Setup setup) : setup_(std::move(setup)) {}

std::shared_ptr<ClientConnection> ResponseHandler::client() const {
    auto client = setup_.client.lock();
    if (!client || !client->isActive() || client->exchangeSerial() != setup_.exchangeSerial) {
        return nullptr;
    }
    return client;
}

bool ResponseHandler::clientMustClose(const http::HttpResponseHead& head) const {
    return connectionMustClose(setup_.requestHead) ||
           bodyEndsWithClose(head, setup_.requestHead.method) ||
           (setup_.streamedBody && !setup_.streamedBody->ended());
}

http::HttpResponseHead ResponseHandler::relayHead(const http::HttpResponseHead& head) const {
    http::HttpResponseHead relayed = head;
    removeHopByHopFields(relayed.headers, switching_);
    if (switching_) return relayed;
    const bool http10Client =
        setup_.requestHead.version.major == 1 && setup_.requestHead.version.minor == 0;
    if (clientMustClose(head)) {
        relayed.headers.add("Connection", "close");
    } else if (http10Client) {
        relayed.headers.add("Connection", "keep-alive");
    }
    return relayed;
}

void ResponseHandler::onResponseHead(http::HttpResponseHead head) {
    responseHead_ = std::move(head);
    body_.clear();
    bodyTruncated_ = false;
    switching_ = responseHead_->status == 101 && setup_.upgradeRequested;
    if (Logger::verboseEnabled()) {
        kLog.verbose("[PROXY] Response: " + std::to_string(responseHead_->status) + " for " +
                     setup_.requestHead.method + " " + setup_.recordURL);
        if (auto location = responseHead_->headers.first("Location")) {
            kLog.verbose("[PROXY]   -> Redirect to: " + std::string(*location));
        }
    }
    if (switching_) {
        // The switch is recorded now; what follows is no longer HTTP.
        if (auto current = client()) {
            current->writeResponseHead(relayHead(*responseHead_), setup_.requestHead.method);
            current->flush();
            logTransaction(*responseHead_, "");
        }
        return;
    }
    holding_ = setup_.hooks->interceptingResponses();
    if (holding_) {
        const std::string filter = setup_.hooks->interceptFilter();
        holding_ = filter.empty() || setup_.recordURL.find(filter) != std::string::npos;
    }
    if (!holding_) {
        if (auto current = client()) {
            current->writeResponseHead(relayHead(*responseHead_), setup_.requestHead.method);
        }
    }
}

void ResponseHandler::onResponseBody(std::string_view bytes) {
    if (switching_) return;
    const std::size_t room = kMaxCollectedBodyBytes - body_.size();
    if (bytes.size() > room) bodyTruncated_ = true;
    if (holding_ && bodyTruncated_) releaseHeldResponse();
    appendToKeptBody(body_, bytes.substr(0, std::min(room, bytes.size())));
    if (!holding_) {
        if (auto current = client()) current->writeResponseBody(bytes);
    }
}

// A held response grew past what a breakpoint can show: it goes on unpaused.
void ResponseHandler::releaseHeldResponse() {
    holding_ = false;
    kLog.verbose("[PROXY] Response for " + setup_.recordURL +
                 " is larger than 64 MiB: relayed without pausing at the breakpoint");
    if (auto current = client()) {
        current->writeResponseHead(relayHead(*responseHead_), setup_.requestHead.method);
        current->writeResponseBody(body_);
    }
}

void ResponseHandler::flushClient() {
    if (holding_) return;
    if (auto current = client()) current->flush();
}

void ResponseHandler::onResponseEnd(http::HttpHeaders trailers) {
    if (!responseHead_ || ended_) return;
    ended_ = true;
    if (switching_) return;
    std::string text = bodyText(!holding_);
    if (holding_) {
        holdAtBreakpoint(std::move(trailers), std::move(text));
        return;
    }
    body_ = std::string();  // the text is all the record needs
    auto current = client();
    if (!current) return;
    current->writeResponseEnd(trailers);
    current->flush();
    logTransaction(*responseHead_, std::move(text));
    finishWithClient(*current, *responseHead_);
}

// True when the kept bytes are UTF-8 as they are (a character cut at the limit is dropped).
bool ResponseHandler::bodyIsText() {
    if (bodyTruncated_) dropIncompleteUtf8Tail(body_);
    return isValidUtf8(body_);
}

std::string ResponseHandler::bodyText(bool mayTakeBody) {
    const bool verbose = Logger::verboseEnabled();
    if (body_.empty() && verbose) kLog.verbose("[PROXY] WARNING: No response body buffer");
    const auto encoding = responseHead_->headers.first("Content-Encoding");
    const std::string lowered = encoding ? asciiLowercased(*encoding) : std::string();
    std::string text;
    bool decodedCut = false;
    const bool compressed = !body_.empty() && isCompressed(lowered);
    if (compressed) {
        if (verbose) {
            kLog.verbose("[PROXY] Decompressing " + std::string(*encoding) + " response (" +
                         std::to_string(body_.size()) + " bytes)");
        }
        DecodedBody decoded = decompressIfNeededCapped(body_, *encoding);
        if (verbose) {
            kLog.verbose("[PROXY] Compressed: " + std::to_string(body_.size()) +
                         " bytes -> Decompressed: " + std::to_string(decoded.bytes.size()) +
                         " bytes");
        }
        decodedCut = decoded.truncated;
        // The cut can fall inside a character; that alone must not make the text unreadable.
        if (decoded.truncated) dropIncompleteUtf8Tail(decoded.bytes);
        if (isValidUtf8(decoded.bytes)) {
            if (verbose) kLog.verbose("[PROXY] Successfully converted to UTF-8 string");
            text = std::move(decoded.bytes);
        } else {
            if (verbose) kLog.verbose("[PROXY] WARNING: Decompressed data is not valid UTF-8");
            text = "(invalid UTF-8)";
        }
    } else if (mayTakeBody && bodyIsText()) {
        text = std::move(body_);  // already the text: no second copy of a large body
        body_.clear();
        if (bodyTruncated_) {
            text += '\n';
            text += kTruncatedRawBodyMarker;
        }
    } else {
        text = recordedBodyText(body_, bodyTruncated_);
        if (verbose && (text.empty() || text.find(replacementCharacter) != std::string::npos)) {
            kLog.verbose("[PROXY] WARNING: String conversion failed or contains replacement chars");
            kLog.verbose("[PROXY]   Buffer size: " + std::to_string(body_.size()) + " bytes");
            kLog.verbose("[PROXY]   Content-Encoding: " +
                         (encoding ? std::string(*encoding) : std::string("none")));
            kLog.verbose("[PROXY]   First 20 bytes (hex): " + hexPrefix(body_, 20));
        }
    }
    if (decodedCut) {
        text += '\n';
        text += kTruncatedBodyMarker;
    } else if (bodyTruncated_ && compressed) {
        text += '\n';
        text += kTruncatedRawBodyMarker;
    }
    if (verbose && !text.empty() && text.find(replacementCharacter) == std::string::npos) {
        kLog.verbose("[PROXY] Response body: " + std::to_string(utf8CharacterCount(text)) +
                     " chars");
    }
    return text;
}

void ResponseHandler::holdAtBreakpoint(http::HttpHeaders trailers, std::string text) {
    const HeaderMap headerMap = headersToDictionary(responseHead_->headers);
    auto heldTrailers = std::make_shared<http::HttpHeaders>(std::move(trailers));
    auto originalText = std::make_shared<std::string>(text);
    setup_.hooks->interceptResponse(
        setup_.requestHead.method, setup_.recordURL, responseHead_->status, headerMap, text,
        [client = setup_.client, owner = owner_, held = this, originalText,
         heldTrailers](ModifiedRequest modified) {
            auto connection = client.lock();
            if (!connection) return;  // the client has gone: nothing is sent or recorded
            asio::post(connection->loop(), [owner, held, originalText, heldTrailers,
                                            modified = std::move(modified)] {
                auto upstream = owner.lock();
                // The connection may carry another exchange by now; this answer is not for it.
                if (!upstream || &upstream->responseHandler() != held) return;
                upstream->responseHandler().answerBreakpoint(modified, *heldTrailers,
                                                             *originalText);
            });
        });
}

void ResponseHandler::answerBreakpoint(const ModifiedRequest& modified,
                                       const http::HttpHeaders& trailers,
                                       const std::string& originalText) {
    auto current = client();
    if (!current) return;
    if (modified.shouldDrop) {
        current->close();
        return;
    }
    const http::HttpResponseHead& original = *responseHead_;
    const bool statusEdited = modified.statusCode && *modified.statusCode != original.status;
    const bool headersEdited =
        modified.headers && *modified.headers != headersToDictionary(original.headers);
    const bool bodyEdited = modified.body && *modified.body != originalText;
    if (!statusEdited && !headersEdited && !bodyEdited) {
        // Forwarded unchanged: the response goes out exactly as the origin sent it.
        if (sendResponse(*current, original, body_, trailers)) {
            logTransaction(original, originalText);
            finishWithClient(*current, original);
        }
        return;
    }
    http::HttpResponseHead head = original;
    if (statusEdited) {
        head.status = *modified.statusCode;
        head.reason = std::string(http::standardReasonPhrase(*modified.statusCode));
    }
    if (headersEdited) {
        http::HttpHeaders replaced;
        for (const auto& [name, value] : *modified.headers) replaced.add(name, value);
        head.headers = std::move(replaced);
    }
    const std::string& body = bodyEdited ? *modified.body : body_;
    // The edited text is decoded: the server's coding no longer describes it. Either way the
    // length is what is sent now.
    if (bodyEdited) head.headers.remove("Content-Encoding");
    head.headers.remove("Transfer-Encoding");
    head.headers.replaceOrAdd("Content-Length", std::to_string(body.size()));
    if (sendResponse(*current, head, body, trailers)) {
        logTransaction(head, bodyEdited ? body : originalText);
        finishWithClient(*current, head);
    }
}

bool ResponseHandler::sendResponse(ClientConnection& current, const http::HttpResponseHead& head,
                                   std::string_view body, const http::HttpHeaders& trailers) {
    try {
        current.writeResponseHead(relayHead(head), setup_.requestHead.method);
        if (!body.empty()) current.writeResponseBody(body);
        current.writeResponseEnd(trailers);
    } catch (const std::invalid_argument& invalid) {
        // Edited fields that cannot go on the wire: the client gets a clean 502 instead.
        const std::string reason = std::string("the edited response cannot be sent: ") + invalid.what();
        kLog.verbose("[PROXY] " + reason);
        current.discardUnflushed();
        sendError(current, setup_.requestHead.method, reason);
        current.finishExchange(clientMustClose(head));
        return false;
    }
    current.flush();
    return true;
}

void ResponseHandler::finishWithClient(ClientConnection& current,
                                       const http::HttpResponseHead& sentHead) {
    body_ = std::string();  // sent and recorded; the handler may stay with a kept connection
    current.finishExchange(clientMustClose(sentHead));
}

void ResponseHandler::upstreamFailed(const UpstreamFailure& failure) {
    if (ended_) return;
    ended_ = true;
    kLog.verbose("[PROXY] Upstream failed for " + setup_.requestHead.method + " " +
                 setup_.recordURL + ": " + failure.message);
    auto current = client();
    if (!current) return;
    const bool requestUnfinished = setup_.streamedBody && !setup_.streamedBody->ended();
    if (current->responseStarted()) {
        // Part of the response is already with the client: all it can learn is that it was cut.
        current->close();
        return;
    }
    current->discardUnflushed();
    if (failure.kind == UpstreamFailure::Kind::proxyItself) {
        const auto url = Url::parse(setup_.recordURL);
        sendOwnPage(*current, setup_.requestHead.method, url ? url->path : "/",
                    current->context().rootCertificate);
    } else {
        sendError(*current, setup_.requestHead.method, failure.message, failure.answerStatus());
    }
    current->finishExchange(requestUnfinished);
}

void ResponseHandler::logTransaction(const http::HttpResponseHead& response,
                                     std::string responseBody) {
    const std::string& urlText = setup_.recordURL;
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
    fields.requestBody = std::move(setup_.requestBodyText);  // recorded once
    fields.responseBody = std::move(responseBody);
    fields.protocolType = Transaction::detectProtocol(fields.method, urlText,
                                                      fields.requestHeaders, fields.requestBody);
    if (setup_.onTransaction) {
        setup_.onTransaction(Transaction(setup_.transactionId, std::move(fields)));
    }
}

}  // namespace morvalen
