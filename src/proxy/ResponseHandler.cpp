#include "proxy/ResponseHandler.h"

#include <cstdio>
#include <stdexcept>

#include <asio/post.hpp>

#include "platform/AsciiCase.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/BodyDecoders.h"
#include "proxy/ClientAttribution.h"
#include "proxy/ClientChannel.h"
#include "proxy/ProxyContext.h"
#include "proxy/FlowControl.h"
#include "proxy/HopByHop.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/RecordRedaction.h"
#include "proxy/StreamedRequestBody.h"
#include "proxy/UpstreamConnection.h"
#include "rules/RuleEdits.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"ResponseHandler"};

// How long a response may take after its head before it is listed as a stream in progress.
constexpr std::chrono::seconds kStreamListingDelay{1};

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

std::shared_ptr<ClientChannel> ResponseHandler::client() const {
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
    bodyWireBytes_ = 0;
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
            if (auto terms = webSocketTermsOf(*responseHead_)) {
                startWebSocketCapture(*terms);
            } else {
                logTransaction(*responseHead_, {}, 0);
            }
        }
        return;
    }
    applyResponseHeaderRules();
    rewriting_ = setup_.responseRules && setup_.responseRules->rewritesBody();
    paceStart_ = std::chrono::steady_clock::now();
    holding_ = setup_.hooks->interceptingResponses();
    if (holding_) {
        const std::string filter = setup_.hooks->interceptFilter();
        holding_ = filter.empty() || setup_.recordURL.find(filter) != std::string::npos;
    }
    if (!holding_ && !rewriting_) {
        if (auto current = client()) {
            current->writeResponseHead(relayHead(*responseHead_), setup_.requestHead.method);
        }
    }
}

void ResponseHandler::applyResponseHeaderRules() {
    if (!setup_.responseRules) return;
    for (const ActiveRule* rule : setup_.responseRules->edits) {
        if (applyHeaderRule(*rule, RuleSide::response, responseHead_->headers)) {
            setup_.rulesActed.push_back(rule->label());
        }
    }
}

void ResponseHandler::noteRewriteSkipped(const std::string& why) {
    for (const ActiveRule* rule : setup_.responseRules->edits) {
        if (rule->actionAs<ReplaceBodyAction>()) {
            setup_.rulesActed.push_back(rule->label() + " (not applied: " + why + ")");
        }
    }
}

// The body is whole: each replacement runs on its text (decoded first when it came compressed,
// then sent decoded), and the length is what is sent now. A body that is not text, or whose
// coding cannot be undone, goes out exactly as it came.
void ResponseHandler::rewriteBody() {
    const auto coding = responseHead_->headers.first("Content-Encoding");
    std::string text;
    bool decoded = false;
    if (coding && !equalsIgnoringAsciiCase(*coding, "identity") && !body_.empty()) {
        RecordedResponseBody undone = recordResponseBody(body_, false, coding);
        if (undone.decodedFrom.empty() || undone.cut != BodyCut::none) {
            noteRewriteSkipped("the body's Content-Encoding " + std::string(*coding) +
                               " could not be undone within 64 MiB");
            return;
        }
        text = std::move(undone.bytes);
        decoded = true;
    } else {
        text = body_;
    }
    const auto type = responseHead_->headers.first("Content-Type");
    if (!isTextContent(type.value_or(""), text)) return;  // only text is replaced in
    bool changed = false;
    for (const ActiveRule* rule : setup_.responseRules->edits) {
        if (!rule->actionAs<ReplaceBodyAction>()) continue;
        const BodyReplacement outcome = replaceInBody(*rule, text);
        if (!outcome.problem.empty()) {
            setup_.rulesActed.push_back(rule->label() + " (not applied: " + outcome.problem + ")");
        } else if (outcome.changed) {
            setup_.rulesActed.push_back(rule->label());
            changed = true;
        }
    }
    if (!changed) return;
    body_ = std::move(text);
    if (decoded) responseHead_->headers.remove("Content-Encoding");
    responseHead_->headers.remove("Transfer-Encoding");
    responseHead_->headers.replaceOrAdd("Content-Length", std::to_string(body_.size()));
}

void ResponseHandler::relayBody(std::string_view bytes) {
    if (!setup_.responseRules || setup_.responseRules->kbps == 0) {
        if (auto current = client()) current->writeResponseBody(bytes);
        return;
    }
    paced_.append(bytes);
    schedulePace();
}

void ResponseHandler::schedulePace() {
    if (paceTimer_ || paced_.empty()) return;
    auto current = client();
    if (!current) return;
    // These bytes leave when, at the rule's rate, the whole response so far has had its time.
    const double seconds = static_cast<double>(pacedSent_ + paced_.size()) /
                           bytesPerSecond(setup_.responseRules->kbps);
    paceTimer_ = std::make_unique<asio::steady_timer>(current->loop());
    paceTimer_->expires_at(paceStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(seconds)));
    // As for the listing timer: the owner is asked for this handler, which may be gone.
    paceTimer_->async_wait([owner = owner_, held = this](const std::error_code& error) {
        if (error) return;
        auto upstream = owner.lock();
        if (!upstream || upstream->currentResponseHandler() != held) return;
        held->releasePaced();
    });
}

void ResponseHandler::releasePaced() {
    paceTimer_.reset();
    auto current = client();
    if (!current) {
        paced_.clear();
        return;
    }
    current->writeResponseBody(paced_);
    pacedSent_ += paced_.size();
    paced_.clear();
    current->flush();
    if (endAfterPace_) {
        auto trailers = std::move(*endAfterPace_);
        endAfterPace_.reset();
        finishResponse(std::move(trailers));
        return;
    }
    if (auto resume = std::exchange(paceWaiter_, nullptr)) resume();
}

bool ResponseHandler::waitForPace(std::function<void()> resume) {
    if (paced_.empty() || ended_) return false;
    paceWaiter_ = std::move(resume);
    return true;
}

// The exchange is listed in progress until the WebSocket closes; its messages follow as they
// are read.
void ResponseHandler::startWebSocketCapture(const WebSocketTerms& terms) {
    webSocket_ = std::make_unique<WebSocketCapture>(
        setup_.transactionId, terms, [hooks = setup_.hooks](std::vector<WebSocketMessage> batch) {
            hooks->recordWebSocketMessages(std::move(batch));
        });
    if (setup_.hooks->securityFiltersEnabled()) {
        gate_ = std::make_unique<WebSocketClientGate>(
            *webSocket_,
            [this](std::string text, std::uint64_t ticket) { checkClientMessage(std::move(text), ticket); },
            [owner = owner_](std::string_view bytes) {
                if (auto upstream = owner.lock()) upstream->relayToOrigin(bytes);
            });
    }
    record(webSocketRecord(true));
}

void ResponseHandler::screenFromClient(std::string_view bytes) { gate_->take(bytes); }

// A text message the client sent goes through the same detectors as a request body; the verdict
// comes back on the connection's loop, to this handler if it is still the connection's.
void ResponseHandler::checkClientMessage(std::string text, std::uint64_t ticket) {
    auto current = client();
    if (!current) return;
    const auto& attribution = current->attribution();
    setup_.hooks->checkRequest(
        setup_.recordURL, setup_.requestHead.method, {}, text, setup_.transactionId,
        attribution ? attribution->process() : nullptr,
        [loop = &current->loop(), client = setup_.client, owner = owner_, held = this,
         ticket](SecurityCheckResult result) {
            if (!client.lock()) return;
            asio::post(*loop, [owner, held, ticket, block = result.shouldBlock] {
                auto upstream = owner.lock();
                if (!upstream || upstream->currentResponseHandler() != held) return;
                held->answerClientMessageCheck(ticket, block);
            });
        });
}

void ResponseHandler::answerClientMessageCheck(std::uint64_t ticket, bool block) {
    if (!gate_ || gate_->blocked()) return;
    gate_->answer(ticket, block);
    if (gate_->blocked()) {
        closeBlockedWebSocket();
    } else if (auto upstream = owner_.lock()) {
        upstream->resumeClientIfDrained();
    }
}

// Close frames with 1008 (policy violation) to both sides, then both connections close. The one
// to the origin is masked, as a client's frames must be (with a zero key: the payload reads the
// same).
void ResponseHandler::closeBlockedWebSocket() {
    static constexpr std::string_view kToClient{"\x88\x02\x03\xf0", 4};
    static constexpr std::string_view kToOrigin{"\x88\x82\x00\x00\x00\x00\x03\xf0", 8};
    webSocket_->noteBlocked();
    kLog.verbose("[PROXY] WebSocket message blocked by the security monitor: " + setup_.recordURL);
    if (auto upstream = owner_.lock()) upstream->relayToOrigin(kToOrigin);
    if (auto current = client()) {
        current->writeRaw(kToClient);
        current->flush();
        current->finishExchange(true);
    }
}

ResponseHandler::ResponseRecord ResponseHandler::webSocketRecord(bool open) const {
    ResponseRecord listed;
    listed.status = responseHead_->status;
    listed.headers = responseHead_->headers;
    listed.bodyWireSize = 0;
    listed.inProgress = open;
    listed.webSocket = webSocket_->summary();
    return listed;
}

void ResponseHandler::pipedFromClient(std::string_view bytes) {
    if (webSocket_) webSocket_->read(WebSocketDirection::sent, bytes);
}

void ResponseHandler::pipedFromOrigin(std::string_view bytes) {
    if (webSocket_) webSocket_->read(WebSocketDirection::received, bytes);
}

void ResponseHandler::pipeEnded() {
    if (webSocket_) record(webSocketRecord(false));
}

void ResponseHandler::listStreamLater(ClientChannel& current) {
    streamTimer_ = std::make_unique<asio::steady_timer>(current.loop(), kStreamListingDelay);
    // The owner is asked for this handler: a destroyed handler's timer ends with
    // operation_aborted, and the connection may carry another exchange by then.
    streamTimer_->async_wait([owner = owner_, held = this](const std::error_code& error) {
        if (error) return;
        auto upstream = owner.lock();
        if (!upstream || upstream->currentResponseHandler() != held) return;
        held->listStream();
    });
}

void ResponseHandler::listStream() {
    if (ended_ || recorded_ || !responseHead_) return;
    ResponseRecord listed;
    listed.status = responseHead_->status;
    listed.headers = responseHead_->headers;
    listed.inProgress = true;
    record(std::move(listed));
}

void ResponseHandler::onResponseBody(std::string_view bytes) {
    if (switching_) return;
    bodyWireBytes_ += bytes.size();
    const std::size_t room = kMaxCollectedBodyBytes - body_.size();
    if (bytes.size() > room) bodyTruncated_ = true;
    if ((holding_ || rewriting_) && bodyTruncated_) releaseHeldResponse();
    appendToKeptBody(body_, bytes.substr(0, std::min(room, bytes.size())));
    if (!holding_ && !rewriting_) relayBody(bytes);
}

// A held response grew past what a breakpoint can show, or a body rule can rewrite: it goes on
// unpaused and unchanged.
void ResponseHandler::releaseHeldResponse() {
    if (rewriting_) noteRewriteSkipped("the body is larger than 64 MiB");
    holding_ = false;
    rewriting_ = false;
    kLog.verbose("[PROXY] Response for " + setup_.recordURL +
                 " is larger than 64 MiB: relayed as it comes, without pausing or rewriting it");
    if (auto current = client()) {
        current->writeResponseHead(relayHead(*responseHead_), setup_.requestHead.method);
        current->writeResponseBody(body_);
    }
}

void ResponseHandler::flushClient() {
    if (holding_ || rewriting_) return;
    auto current = client();
    if (!current) return;
    current->flush();
    // Armed only once a read from the origin has been relayed without ending the response: most
    // responses end within the read that brought their head, and never need the timer.
    if (responseHead_ && !ended_ && !switching_ && !streamTimer_) listStreamLater(*current);
}

void ResponseHandler::onResponseEnd(http::HttpHeaders trailers) {
    if (!responseHead_ || ended_) return;
    ended_ = true;
    if (switching_) return;
    responseTrailers_ = trailers;
    if (rewriting_) rewriteBody();
    if (!paced_.empty()) {
        endAfterPace_ = std::move(trailers);  // the end follows the last paced bytes
        return;
    }
    finishResponse(std::move(trailers));
}

void ResponseHandler::finishResponse(http::HttpHeaders trailers) {
    RecordedResponseBody recorded = recordedBody(!holding_ && !rewriting_);
    if (holding_) {
        holdAtBreakpoint(std::move(trailers), std::move(recorded));
        return;
    }
    if (rewriting_) {
        auto current = client();
        if (!current) {
            recordFailure("client closed");
            return;
        }
        if (sendResponse(*current, *responseHead_, body_, trailers)) {
            logTransaction(*responseHead_, std::move(recorded), body_.size());
            finishWithClient(*current, *responseHead_);
        }
        return;
    }
    body_ = std::string();  // relayed already: the record is all that is kept
    auto current = client();
    if (!current) {
        recordFailure("client closed");
        return;
    }
    current->writeResponseEnd(trailers);
    current->flush();
    logTransaction(*responseHead_, std::move(recorded), bodyWireBytes_);
    finishWithClient(*current, *responseHead_);
}

RecordedResponseBody ResponseHandler::recordedBody(bool mayTakeBody) {
    const auto encoding = responseHead_->headers.first("Content-Encoding");
    std::string raw = mayTakeBody ? std::move(body_) : body_;
    if (mayTakeBody) body_ = std::string();
    const std::size_t rawSize = raw.size();
    RecordedResponseBody recorded = recordResponseBody(std::move(raw), bodyTruncated_, encoding);
    if (Logger::verboseEnabled()) {
        if (!recorded.decodedFrom.empty()) {
            kLog.verbose("[PROXY] Decoded " + recorded.decodedFrom + " response: " +
                         std::to_string(rawSize) + " bytes -> " +
                         std::to_string(recorded.bytes.size()) + " bytes");
        } else if (encoding && rawSize > 0) {
            kLog.verbose("[PROXY] Response kept as received (Content-Encoding: " +
                         std::string(*encoding) + "; first bytes " +
                         hexPrefix(recorded.bytes, 20) + ")");
        }
    }
    return recorded;
}

void ResponseHandler::holdAtBreakpoint(http::HttpHeaders trailers, RecordedResponseBody recorded) {
    auto heldTrailers = std::make_shared<http::HttpHeaders>(std::move(trailers));
    auto original = std::make_shared<const RecordedResponseBody>(std::move(recorded));
    if (auto connection = setup_.client.lock()) {
        // Stopping the proxy while the response waits gives the client the response as the
        // origin sent it, rather than a closed connection.
        connection->holdAtBreakpoint([owner = owner_, held = this, original, heldTrailers] {
            auto upstream = owner.lock();
            if (!upstream || upstream->currentResponseHandler() != held) return;
            held->answerBreakpoint(ModifiedRequest::passThrough(), *heldTrailers, *original);
        });
    }
    setup_.hooks->interceptResponse(
        setup_.requestHead.method, setup_.recordURL, responseHead_->status, responseHead_->headers,
        original->bytes,
        [client = setup_.client, owner = owner_, held = this, original,
         heldTrailers](ModifiedRequest modified) {
            auto connection = client.lock();
            if (!connection) return;  // the client has gone: nothing is sent or recorded
            asio::post(connection->loop(), [owner, held, original, heldTrailers,
                                            modified = std::move(modified)] {
                auto upstream = owner.lock();
                // The connection may carry another exchange by now; this answer is not for it.
                if (!upstream || upstream->currentResponseHandler() != held) return;
                // Stopping the proxy may have answered it meanwhile.
                if (auto current = held->client(); current && !current->releaseFromBreakpoint()) return;
                held->answerBreakpoint(modified, *heldTrailers, *original);
            });
        });
}

void ResponseHandler::answerBreakpoint(const ModifiedRequest& modified,
                                       const http::HttpHeaders& trailers,
                                       const RecordedResponseBody& original) {
    auto current = client();
    if (!current) {
        recordFailure("client closed");
        return;
    }
    if (modified.shouldDrop) {
        recorded_ = true;  // a response dropped on purpose is not recorded
        current->close();
        return;
    }
    const http::HttpResponseHead& originalHead = *responseHead_;
    const bool statusEdited = modified.statusCode && *modified.statusCode != originalHead.status;
    const bool headersEdited = modified.headers && *modified.headers != originalHead.headers;
    const bool bodyEdited = modified.body && *modified.body != original.bytes;
    if (!statusEdited && !headersEdited && !bodyEdited) {
        // Forwarded unchanged: the response goes out exactly as the origin sent it.
        if (sendResponse(*current, originalHead, body_, trailers)) {
            logTransaction(originalHead, original, bodyWireBytes_);
            finishWithClient(*current, originalHead);
        }
        return;
    }
    http::HttpResponseHead head = originalHead;
    if (statusEdited) {
        head.status = *modified.statusCode;
        head.reason = std::string(http::standardReasonPhrase(*modified.statusCode));
    }
    if (headersEdited) head.headers = *modified.headers;
    const std::string& body = bodyEdited ? *modified.body : body_;
    // An edited body is the decoded one: the origin's coding no longer describes it. Either way
    // the length is what is sent now.
    if (bodyEdited) head.headers.remove("Content-Encoding");
    head.headers.remove("Transfer-Encoding");
    head.headers.replaceOrAdd("Content-Length", std::to_string(body.size()));
    if (sendResponse(*current, head, body, trailers)) {
        RecordedResponseBody recorded;
        if (bodyEdited) {
            recorded.bytes = body;
        } else {
            recorded = original;
        }
        logTransaction(head, std::move(recorded), body.size());
        finishWithClient(*current, head);
    }
}

bool ResponseHandler::sendResponse(ClientChannel& current, const http::HttpResponseHead& head,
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

void ResponseHandler::finishWithClient(ClientChannel& current,
                                       const http::HttpResponseHead& sentHead) {
    body_ = std::string();  // sent and recorded; the handler may stay with a kept connection
    current.finishExchange(clientMustClose(sentHead));
}

void ResponseHandler::upstreamFailed(const UpstreamFailure& failure) {
    if (ended_) return;
    ended_ = true;
    kLog.verbose("[PROXY] Upstream failed for " + setup_.requestHead.method + " " +
                 setup_.recordURL + ": " + failure.message);
    // The proxy's own page answered a request for the proxy itself: nothing failed.
    if (failure.kind != UpstreamFailure::Kind::proxyItself) recordFailure(failure.message);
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

void ResponseHandler::clientClosed(std::string_view reason) {
    // A response that ended is recorded already, or is held at a breakpoint, whose answer
    // records it, or waits for its throttled bytes to go; one that ended otherwise (the proxy's
    // own page) is not an exchange.
    if (recorded_ || (ended_ && !holding_ && !endAfterPace_)) return;
    ended_ = true;
    recordFailure(std::string(reason));
}

void ResponseHandler::recordFailure(std::string error) {
    if (recorded_) return;
    ResponseRecord failed;
    failed.error = std::move(error);
    failed.bodyWireSize = 0;
    if (responseHead_ && !switching_) {
        failed.status = responseHead_->status;
        failed.headers = responseHead_->headers;
        failed.body = recordedBody(true);
        failed.bodyWireSize = bodyWireBytes_;
    }
    record(std::move(failed));
}

void ResponseHandler::logTransaction(const http::HttpResponseHead& response,
                                     RecordedResponseBody body, std::uint64_t bodyWireSize) {
    ResponseRecord completed;
    completed.status = response.status;
    completed.headers = response.headers;
    completed.body = std::move(body);
    completed.bodyWireSize = bodyWireSize;
    record(std::move(completed));
}

void ResponseHandler::record(ResponseRecord response) {
    if (recorded_) return;
    if (!response.inProgress) {
        recorded_ = true;
        streamTimer_.reset();
    }
    const std::string& urlText = setup_.recordURL;
    const auto url = Url::parse(urlText);
    if (!url) return;
    Transaction::Fields fields;
    fields.timestamp = setup_.startTime;
    fields.method = setup_.requestHead.method;
    fields.url = urlWithoutUserInfo(urlText);
    fields.host = url->hasHost() ? url->host : "unknown";
    fields.path = url->path;
    fields.statusCode = response.status;
    fields.duration = secondsBetween(setup_.startTime, now());
    fields.requestHeaders = redactedRecordHeaders(setup_.requestHead.headers);
    fields.responseHeaders = std::move(response.headers);
    fields.requestBodyWireSize = setup_.requestBodyCollectedSize;
    if (setup_.streamedBody) *fields.requestBodyWireSize += setup_.streamedBody->bytesStreamed();
    // Recorded once at the end; a listing made while the response arrives copies it.
    fields.requestBody = response.inProgress ? setup_.requestBody : std::move(setup_.requestBody);
    fields.requestBodyCut = setup_.requestBodyCut;
    fields.responseBody = std::move(response.body.bytes);
    fields.responseBodyCut = response.body.cut;
    fields.responseBodyEncoding = std::move(response.body.decodedFrom);
    fields.responseBodyWireSize = response.bodyWireSize;
    fields.error = std::move(response.error);
    fields.inProgress = response.inProgress;
    fields.webSocket = std::move(response.webSocket);
    if (setup_.clientProtocol != "HTTP/1.1") fields.httpVersion = setup_.clientProtocol;
    fields.responseTrailers = responseTrailers_;
    fields.rules = setup_.rulesActed;
    fields.protocolType = Transaction::detectProtocol(fields.method, urlText,
                                                      fields.requestHeaders, fields.requestBody);
    if (setup_.onTransaction) {
        setup_.onTransaction(Transaction(setup_.transactionId, std::move(fields)));
    }
}

}  // namespace morvalen
