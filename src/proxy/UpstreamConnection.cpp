#include "proxy/UpstreamConnection.h"

#include <stdexcept>

#include <asio/connect.hpp>
#include <asio/ssl/error.hpp>

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/ClientChannel.h"
#include "proxy/ProxyContext.h"
#include "proxy/ConnectFailure.h"
#include "proxy/FlowControl.h"
#include "proxy/SelfAddress.h"
#include "proxy/TcpByteStream.h"
#include "proxy/TlsByteStream.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"UpstreamConnection"};

constexpr std::size_t readBufferSize = 64 * 1024;
constexpr auto keptConnectionIdleTime = std::chrono::seconds(30);

std::string durationText(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

bool isEndOfStream(const std::error_code& error) {
    // A TLS server that closes without close_notify ends its stream like a plain EOF.
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

}  // namespace

bool UpstreamTarget::sameOrigin(const UpstreamTarget& other) const {
    const std::string& name = serverName.empty() ? host : serverName;
    const std::string& otherName = other.serverName.empty() ? other.host : other.serverName;
    return host == other.host && port == other.port && tls == other.tls && name == otherName;
}

UpstreamConnection::UpstreamConnection(asio::io_context& loop, UpstreamTimeouts timeouts)
    : loop_(loop),
      resolver_(loop),
      socket_(loop),
      decoder_(*this),
      readBuffer_(std::make_unique_for_overwrite<char[]>(readBufferSize)),
      idleTimer_(loop),
      timeouts_(timeouts),
      handshakeTimer_(loop),
      responseTimer_(loop) {}

UpstreamConnection::~UpstreamConnection() = default;

void UpstreamConnection::start(UpstreamTarget target, const http::HttpRequestHead& head,
                               std::unique_ptr<ResponseHandler> handler,
                               UpstreamRequestOptions options) {
    const bool reusing = kept_ && !closed_;
    handler_ = std::move(handler);
    handler_->setOwner(weak_from_this());
    options_ = options;
    kept_ = false;
    reused_ = reusing;
    responseBegun_ = false;
    awaitingHead_ = true;
    requestEnded_ = false;
    responseAllowsKeeping_ = false;
    // HTTP/1.0 requests are answered and closed; a switch of protocol never comes back to HTTP.
    requestAllowsKeeping_ = head.version.major == 1 && head.version.minor == 1 &&
                            !head.headers.contains("Upgrade");
    requestMethod_ = head.method;
    sentForResend_.clear();
    if (reusing) {
        idleTimer_.cancel();
        if (Logger::verboseEnabled()) {
            kLog.verbose("[PROXY] Reusing the connection to " +
                         authorityText(target_.host, target_.port) + " for " + head.method + " " +
                         head.uri);
        }
    } else {
        target_ = std::move(target);
        if (target_.serverName.empty()) target_.serverName = target_.host;
    }
    decoder_.expectResponseTo(head.method);
    try {
        queue(encoder_.encodeHead(head));
    } catch (const std::invalid_argument& invalid) {
        // Only an edited request can get here: a method, name or value that cannot go on the wire.
        fail({UpstreamFailure::Kind::other,
              std::string("the edited request cannot be sent: ") + invalid.what()});
        return;
    }
    if (!reusing) connect();
}

bool UpstreamConnection::canCarry(const UpstreamTarget& target) const {
    return kept_ && !closed_ && target_.sameOrigin(target);
}

void UpstreamConnection::connect() {
    resolver_.async_resolve(
        target_.host, std::to_string(target_.port),
        [self = shared_from_this()](const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type results) {
            self->onResolved(error, std::move(results));
        });
}

void UpstreamConnection::onResolved(const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type results) {
    if (closed_) return;
    if (error) {
        fail({UpstreamFailure::Kind::other,
              "cannot resolve " + target_.host + " (" + describeResolveError(error) + ")"});
        return;
    }
    for (const auto& entry : results) {
        if (reachesListener(entry.endpoint(), target_.proxyListening)) {
            // Connecting would loop through the proxy until descriptors run out.
            fail({UpstreamFailure::Kind::proxyItself, "the target is this proxy"});
            return;
        }
    }
    asio::async_connect(socket_, results,
                        [self = shared_from_this()](const std::error_code& connectError,
                                                    const asio::ip::tcp::endpoint&) {
                            self->onConnected(connectError);
                        });
}

void UpstreamConnection::onConnected(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        fail({UpstreamFailure::Kind::other, "cannot connect to " + authorityText(target_.host, target_.port) + " (" +
                                                describeConnectError(error, socket_) + ")"});
        return;
    }
    std::error_code ignored;  // latency tuning only; the connection works without it
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (!target_.tls) {
        stream_ = std::make_unique<TcpByteStream>(std::move(socket_));
        onReady();
        return;
    }
    auto tls = std::make_unique<TlsByteStream>(std::move(socket_), *target_.tls);
    TlsByteStream& handshaking = *tls;
    stream_ = std::move(tls);
    handshakeTimer_.expires_after(timeouts_.tlsHandshake);
    handshakeTimer_.async_wait([weak = weak_from_this()](const std::error_code& timerError) {
        if (auto self = weak.lock()) self->onHandshakeDeadline(timerError);
    });
    // The connected address and the verified name together decide whether a session fits.
    handshaking.asyncClientHandshake(
        target_.serverName, authorityText(target_.host, target_.port) + " " + target_.serverName,
        [self = shared_from_this(), &handshaking](const std::error_code& handshakeError) {
            if (self->closed_) return;
            self->handshakeTimer_.cancel();
            if (handshakeError) {
                const std::string reason = handshaking.describeFailure(handshakeError);
                // Always printed: an origin the proxy cannot trust is worth knowing about.
                kLog.status("TLS handshake with " + self->target_.serverName + " failed: " + reason);
                self->fail({UpstreamFailure::Kind::other,
                            "TLS handshake with " + self->target_.serverName + " failed: " + reason});
                return;
            }
            self->onReady();
        });
}

void UpstreamConnection::onReady() {
    ready_ = true;
    restartResponseClock();
    writeNext();
    readMore();
}

// MARK: how long the origin is waited for

void UpstreamConnection::onHandshakeDeadline(const std::error_code& error) {
    if (error || closed_ || ready_) return;  // cancelled: the handshake ended in time
    const std::string reason = "TLS handshake with " + target_.serverName + " timed out after " +
                               durationText(timeouts_.tlsHandshake);
    kLog.status(reason);
    fail({UpstreamFailure::Kind::other, reason});
}

// The origin owes the head of an answer: it is connected (a TLS handshake has a limit of its own,
// and a connect the system's) and has bytes of the request waiting for it, or the whole request.
// While the client is still sending, the delay is the client's.
bool UpstreamConnection::waitingForOrigin() const {
    return awaitingHead_ && ready_ && !closed_ && !kept_ && !piping_ &&
           (writing_ || !outgoing_.empty() || requestEnded_);
}

// Connecting, taking request bytes or being handed more of them starts the wait anew.
void UpstreamConnection::restartResponseClock() {
    if (!awaitingHead_ || closed_) return;
    responseDeadline_ = std::chrono::steady_clock::now() + timeouts_.responseHead;
    armResponseTimer();
}

void UpstreamConnection::armResponseTimer() {
    if (responseTimerArmed_) return;
    responseTimerArmed_ = true;
    responseTimer_.expires_at(responseDeadline_);
    responseTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        if (auto self = weak.lock()) self->onResponseTimer(error);
    });
}

void UpstreamConnection::onResponseTimer(const std::error_code& error) {
    responseTimerArmed_ = false;
    if (error || !waitingForOrigin()) return;
    if (std::chrono::steady_clock::now() < responseDeadline_) {
        armResponseTimer();
        return;
    }
    fail({UpstreamFailure::Kind::timedOut,
          "the upstream server did not answer within " + durationText(timeouts_.responseHead)});
}

// MARK: the response, passed on to the exchange's handler

void UpstreamConnection::onResponseHead(http::HttpResponseHead head) {
    // From here on the response may take as long as it likes (an event stream, a long poll).
    awaitingHead_ = false;
    responseTimer_.cancel();
    const bool http11 = head.version.major == 1 && head.version.minor == 1;
    responseAllowsKeeping_ = http11 ? !head.headers.containsToken("Connection", "close")
                                    : head.headers.containsToken("Connection", "keep-alive");
    handler_->onResponseHead(std::move(head));
}

void UpstreamConnection::onResponseBody(std::string_view bytes) { handler_->onResponseBody(bytes); }

void UpstreamConnection::onResponseEnd(http::HttpHeaders trailers) {
    handler_->onResponseEnd(std::move(trailers));
}

// MARK: writing

void UpstreamConnection::sendBody(std::string_view bytes) {
    if (closed_ || bytes.empty()) return;
    queue(encoder_.encodeBody(bytes));
}

void UpstreamConnection::sendBody(std::string&& bytes) {
    if (closed_ || bytes.empty()) return;
    if (encoder_.framing() == http::BodyFraming::chunked) {
        queue(encoder_.encodeBody(bytes));
    } else {
        queue(std::move(bytes));
    }
}

void UpstreamConnection::sendEnd(const http::HttpHeaders& trailers) {
    if (closed_) return;
    requestEnded_ = true;
    restartResponseClock();  // the origin has all of the request there is
    try {
        queue(encoder_.encodeEnd(trailers));
    } catch (const std::invalid_argument&) {
        queue(encoder_.encodeEnd());  // trailers that cannot go on the wire are left out
    }
}

void UpstreamConnection::sendRaw(std::string_view bytes) {
    if (closed_ || bytes.empty()) return;
    if (piping_ && handler_->screensClientMessages()) {
        handler_->screenFromClient(bytes);
        return;
    }
    queue(std::string(bytes));
    if (piping_) handler_->pipedFromClient(bytes);
}

void UpstreamConnection::relayToOrigin(std::string_view bytes) {
    if (closed_) return;
    queue(std::string(bytes));
}

void UpstreamConnection::resumeClientIfDrained() {
    if (closed_ || !drainWaiter_ || outputCongested()) return;
    if (queuedBytes_ > kOutputLowWater) return;  // the write's completion resumes it
    auto resume = std::move(drainWaiter_);
    drainWaiter_ = nullptr;
    resume();
}

void UpstreamConnection::queue(std::string bytes) {
    if (bytes.empty()) return;
    queuedBytes_ += bytes.size();
    outgoing_.push_back(std::move(bytes));
    restartResponseClock();
    writeNext();
}

bool UpstreamConnection::outputCongested() const {
    return queuedBytes_ > kOutputHighWater || (piping_ && handler_->holdingClientBytes());
}

void UpstreamConnection::whenOutputDrains(std::function<void()> resume) {
    if (closed_) return;
    if (queuedBytes_ <= kOutputLowWater && !(piping_ && handler_->holdingClientBytes())) {
        resume();
        return;
    }
    drainWaiter_ = std::move(resume);
}

void UpstreamConnection::writeNext() {
    if (!ready_ || writing_ || closed_ || outgoing_.empty()) return;
    writing_ = true;
    const std::string& front = outgoing_.front();
    stream_->asyncWrite(asio::buffer(front.data(), front.size()),
                        [self = shared_from_this()](const std::error_code& error, std::size_t) {
                            self->onWritten(error);
                        });
}

void UpstreamConnection::onWritten(const std::error_code& error) {
    writing_ = false;
    if (closed_) return;
    if (error) {
        // A server may answer early and close before reading everything (413 and the like);
        // the read side decides what the client gets then.
        if (!decoder_.inMessage() && !handler_->responseEnded() && !piping_) {
            fail({UpstreamFailure::Kind::other, "cannot send the request: " + error.message()});
        }
        return;
    }
    queuedBytes_ -= outgoing_.front().size();
    restartResponseClock();
    if (reused_ && options_.mayResend && !responseBegun_) {
        sentForResend_.push_back(std::move(outgoing_.front()));
    }
    outgoing_.pop_front();
    if (drainWaiter_ && queuedBytes_ <= kOutputLowWater &&
        !(piping_ && handler_->holdingClientBytes())) {
        auto resume = std::move(drainWaiter_);
        drainWaiter_ = nullptr;
        resume();
        if (closed_) return;
    }
    writeNext();
}

// MARK: reading

void UpstreamConnection::readMore() {
    if (closed_ || reading_ || !ready_) return;
    reading_ = true;
    stream_->asyncReadSome(asio::buffer(readBuffer_.get(), readBufferSize),
                           [self = shared_from_this()](const std::error_code& error,
                                                       std::size_t count) {
                               self->onRead(error, count);
                           });
}

void UpstreamConnection::onRead(const std::error_code& error, std::size_t count) {
    reading_ = false;
    if (closed_) {
        releaseBuffers();
        return;
    }
    if (kept_) {
        // A kept connection has nothing to say: its end, an error or stray bytes all close it.
        close();
        return;
    }
    if (error) {
        if (piping_) {
            // Either side closing ends the pipe; what the client still has to receive goes first.
            if (auto client = handler_->client()) client->finishExchange(true);
            close();
        } else if (isEndOfStream(error)) {
            // The server closed: that ends a close-delimited body, or cuts a response short.
            const http::DecodeStatus status = decoder_.finish();
            if (status != http::DecodeStatus::error) handleStatus(status, true);
            if (!closed_) {
                fail({UpstreamFailure::Kind::other,
                      "the upstream server closed the connection before the response ended"});
            }
        } else {
            fail({UpstreamFailure::Kind::other, "reading from the upstream server failed: " +
                                                    error.message()});
        }
        return;
    }
    const std::string_view bytes(readBuffer_.get(), count);
    if (!responseBegun_ && count > 0) {
        responseBegun_ = true;  // from here on the request is answered: it is never sent again
        sentForResend_.clear();
    }
    if (piping_) {
        if (auto client = handler_->client()) {
            client->writeRaw(bytes);
            client->flush();
            handler_->pipedFromOrigin(bytes);
        } else {
            close();
            return;
        }
    } else {
        handleStatus(decoder_.feed(bytes));
        if (closed_) return;
        handler_->flushClient();
    }
    continueReading();
}

// Reads on unless the client is slower than the origin: then waits until its queue drains.
void UpstreamConnection::continueReading() {
    if (closed_) return;
    // A throttled response reads on once its bytes have had their time.
    if (!piping_ && handler_->waitForPace([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->continueReading();
        })) {
        return;
    }
    auto client = handler_->client();
    if (client && client->outputCongested()) {
        client->whenOutputDrains([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->readMore();
        });
        return;
    }
    readMore();
}

void UpstreamConnection::handleStatus(http::DecodeStatus status, bool atEndOfStream) {
    if (closed_) return;  // the client went while the response ended
    switch (status) {
        case http::DecodeStatus::needMore:
            return;
        case http::DecodeStatus::messageComplete:
        case http::DecodeStatus::upgraded:
            if (handler_->switchedProtocols()) {
                startPipe();
                return;
            }
            if (status == http::DecodeStatus::messageComplete && !atEndOfStream &&
                exchangeLeftConnectionClean()) {
                keepForNextRequest();
            } else {
                close();
            }
            return;
        case http::DecodeStatus::error:
            fail({UpstreamFailure::Kind::other,
                  "malformed response from the upstream server: " + decoder_.errorReason()});
            return;
    }
}

// Both sides allow keep-alive, the whole request went out and nothing follows the response.
bool UpstreamConnection::exchangeLeftConnectionClean() const {
    return requestAllowsKeeping_ && responseAllowsKeeping_ && requestEnded_ && outgoing_.empty() &&
           !writing_ && !decoder_.hasBufferedBytes();
}

void UpstreamConnection::keepForNextRequest() {
    kept_ = true;
    reused_ = false;
    sentForResend_.clear();
    idleTimer_.expires_after(keptConnectionIdleTime);
    idleTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        auto self = weak.lock();
        if (!error && self && self->kept_) self->close();
    });
}

void UpstreamConnection::startPipe() {
    auto client = handler_->client();
    if (!client) {
        close();
        return;
    }
    piping_ = true;
    const std::string leftover = decoder_.takeBufferedBytes();
    client->writeRaw(leftover);
    client->flush();
    handler_->pipedFromOrigin(leftover);
    client->becomePipe();
}

void UpstreamConnection::fail(UpstreamFailure failure) {
    if (closed_) return;
    // The origin closed a kept connection before answering: a request that may go out twice does.
    const bool mayResend = reused_ && options_.mayResend && requestEnded_ && !responseBegun_;
    std::deque<std::string> request;
    if (mayResend) {
        request = std::move(sentForResend_);
        for (const std::string& part : outgoing_) request.push_back(part);  // the front may be in flight
    }
    close();
    if (mayResend && resendOnNewConnection(std::move(request))) return;
    handler_->upstreamFailed(failure);
}

bool UpstreamConnection::resendOnNewConnection(std::deque<std::string> request) {
    auto client = handler_->client();
    if (!client) return false;
    if (Logger::verboseEnabled()) {
        kLog.verbose("[PROXY] The kept connection to " + authorityText(target_.host, target_.port) +
                     " was closed by the server; sending " + requestMethod_ + " again on a new one");
    }
    auto fresh = std::make_shared<UpstreamConnection>(loop_, timeouts_);
    fresh->handler_ = std::move(handler_);
    fresh->handler_->setOwner(fresh);
    fresh->target_ = target_;
    fresh->requestMethod_ = requestMethod_;
    fresh->requestAllowsKeeping_ = requestAllowsKeeping_;
    fresh->requestEnded_ = true;
    fresh->awaitingHead_ = true;
    fresh->decoder_.expectResponseTo(requestMethod_);
    for (std::string& part : request) fresh->queue(std::move(part));
    client->setUpstream(fresh);
    fresh->connect();
    return true;
}

void UpstreamConnection::close() {
    if (closed_) return;
    closed_ = true;
    kept_ = false;
    drainWaiter_ = nullptr;
    idleTimer_.cancel();
    handshakeTimer_.cancel();
    responseTimer_.cancel();
    outgoing_.clear();
    queuedBytes_ = 0;
    resolver_.cancel();
    std::error_code ignored;  // closing can only fail for a socket that is already gone
    socket_.close(ignored);
    if (stream_) stream_->close();
    releaseBuffers();
    if (piping_) handler_->pipeEnded();
}

void UpstreamConnection::closeForClient(std::string_view reason) {
    close();
    if (handler_) handler_->clientClosed(reason);
}

// A closed connection may stay referenced by its idle client connection for minutes: the read
// buffer goes as soon as no read can still write into it.
void UpstreamConnection::releaseBuffers() {
    if (!reading_) readBuffer_.reset();
}

}  // namespace morvalen
