#include "proxy/ClientConnection.h"

#include <asio/post.hpp>

#include <utility>

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/FlowControl.h"
#include "proxy/ProxyHandler.h"
#include "proxy/TlsByteStream.h"
#include "proxy/TunnelTarget.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"ClientConnection"};

constexpr std::size_t readBufferSize = 16 * 1024;
// Bytes held from a client while its current request is being answered. Past this the client
// must wait (reading stops) instead of growing the buffer without bound.
constexpr std::size_t maxHeldInput = 1024 * 1024;

}  // namespace

ClientConnection::ClientConnection(asio::io_context& loop, std::unique_ptr<ByteStream> stream,
                                   std::shared_ptr<ProxyContext> context)
    : loop_(loop),
      stream_(std::move(stream)),
      context_(std::move(context)),
      decoder_(std::make_unique<http::HttpRequestDecoder>(static_cast<http::RequestPartSink&>(*this))),
      deadlineTimer_(loop),
      stopGrace_(loop),
      readBuffer_(std::make_unique_for_overwrite<char[]>(readBufferSize)) {
    std::error_code error;
    localEndpoint_ = stream_->socket().local_endpoint(error);
    remoteEndpoint_ = stream_->socket().remote_endpoint(error);
}

ClientConnection::~ClientConnection() {
    if (registryToken_ != 0) context_->registry.remove(registryToken_);
    if (upstream_) upstream_->close();
    if (tunnelTarget_) tunnelTarget_->close();
}

void ClientConnection::start() {
    registryToken_ = context_->registry.add(selfShared());
    if (context_->registry.closing()) {
        // Accepted while the server was stopping.
        close();
        return;
    }
    if (context_->attributor) attribution_ = context_->attributor->attribute(remoteEndpoint_, localEndpoint_);
    handler_ = std::make_unique<ProxyHandler>(*this);
    armDeadline(Deadline::head);
    readMore();
}

TransactionCallback ClientConnection::transactionRecorder() const {
    if (!attribution_ || !context_->onTransaction) return context_->onTransaction;
    return [attribution = attribution_, onTransaction = context_->onTransaction](Transaction transaction) {
        attribution->record(std::move(transaction), onTransaction);
    };
}

// MARK: deadlines

void ClientConnection::armDeadline(Deadline deadline) {
    if (closed_ || deadline == deadline_) return;
    deadline_ = deadline;
    if (deadline == Deadline::none) {
        deadlineTimer_.cancel();
        return;
    }
    const ConnectionTimeouts& limits = context_->timeouts;
    deadlineTimer_.expires_after(deadline == Deadline::head           ? limits.head
                                 : deadline == Deadline::handshake    ? limits.handshake
                                 : deadline == Deadline::silentTunnel ? limits.silentTunnel
                                                                      : limits.idle);
    deadlineTimer_.async_wait([weak = selfWeak(), deadline](const std::error_code& error) {
        if (error) return;  // cancelled or replaced
        if (auto self = weak.lock()) self->onDeadline(deadline);
    });
}

void ClientConnection::onDeadline(Deadline deadline) {
    if (closed_ || deadline != deadline_) return;
    if (deadline == Deadline::silentTunnel) {
        armDeadline(Deadline::idle);
        // A busy loop may run this before a read it has already done: the decision waits behind
        // it, so only a client that really said nothing gets an early connection.
        asio::post(loop_, [weak = selfWeak()] {
            if (auto self = weak.lock()) self->connectIfTunnelStillSilent();
        });
        return;
    }
    if (deadline == Deadline::head && mode_ == Mode::http && parsing_ && writeQueue_.empty()) {
        // A client that trickles a request head must not hold the connection for ever.
        discardUnflushed();
        closeAfterWrite_ = true;
        unflushed_ = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        parsing_ = false;
        deadline_ = Deadline::none;
        flush();
        return;
    }
    close();
}

// MARK: reading

void ClientConnection::readMore() {
    if (closed_ || reading_ || upgrading_ || readingPaused_ || inputEnded_) return;
    if (mode_ == Mode::http && !parsing_ && heldInput_.size() >= maxHeldInput) return;
    reading_ = true;
    stream_->asyncReadSome(
        asio::buffer(readBuffer_.get(), readBufferSize),
        [self = selfShared()](const std::error_code& error, std::size_t count) {
            self->onRead(error, count);
        });
}

void ClientConnection::onRead(const std::error_code& error, std::size_t count) {
    reading_ = false;
    if (closed_) return;
    if (error) {
        if (mode_ == Mode::pipe && tunnelTarget_ && error == asio::error::eof) {
            endTunnelInput();  // the target may still answer
            return;
        }
        // End of stream, a reset or an abort: the client is gone (or going). Nothing more can be
        // answered, so everything held for it is released.
        if (mode_ == Mode::http2) kLog.verbose("[PROXY] HTTP/2 client went: " + error.message());
        close();
        return;
    }
    const std::string_view bytes(readBuffer_.get(), count);
    switch (mode_) {
        case Mode::http:
            if (parsing_) {
                if (deadline_ == Deadline::idle) armDeadline(Deadline::head);
                feedDecoder(bytes);
            } else {
                heldInput_.append(bytes);
            }
            break;
        case Mode::sniffingTunnel:
            sniffTunnel(bytes);
            break;
        case Mode::pipe:
            pipeToPeer(bytes);
            break;
        case Mode::http2:
            onHttp2Input(bytes);
            break;
    }
    readMore();
}

void ClientConnection::pauseReading() {
    if (readingPaused_ || closed_) return;
    readingPaused_ = true;
    // No read is pending while paused, and completions hold the connection only weakly: it
    // keeps itself until reading resumes or it closes.
    keepAliveWithoutRead_ = selfShared();
}

void ClientConnection::resumeReading() {
    if (!readingPaused_) return;
    readingPaused_ = false;
    auto self = std::move(keepAliveWithoutRead_);
    keepAliveWithoutRead_.reset();
    readMore();
}

void ClientConnection::feedDecoder(std::string_view bytes) {
    handleDecodeStatus(decoder_->feed(bytes));
}

void ClientConnection::handleDecodeStatus(http::DecodeStatus status) {
    switch (status) {
        case http::DecodeStatus::needMore:
            return;
        case http::DecodeStatus::messageComplete:
            // The handler has the whole request and answers it; later bytes wait their turn.
            parsing_ = false;
            return;
        case http::DecodeStatus::upgraded: {
            // No more reads on this transport until the tunnel's first bytes are awaited.
            parsing_ = false;
            upgrading_ = true;
            std::string tunnelBytes = decoder_->takeBufferedBytes();
            tunnelBytes += heldInput_;
            heldInput_.clear();
            handler_->onUpgrade(std::move(tunnelBytes));
            return;
        }
        case http::DecodeStatus::error:
            rejectMalformedRequest();
            return;
    }
}

void ClientConnection::resumeParsing() {
    if (closed_ || parsing_ || mode_ != Mode::http) return;
    parsing_ = true;
    handleDecodeStatus(decoder_->resume());
    if (closed_ || !parsing_ || heldInput_.empty()) {
        readMore();
        return;
    }
    std::string held = std::move(heldInput_);
    heldInput_.clear();
    armDeadline(Deadline::head);  // the next request has begun
    feedDecoder(held);
    readMore();
}

void ClientConnection::rejectMalformedRequest() {
    // Nothing of a request that did not parse is forwarded; the client learns why at once.
    parsing_ = false;
    discardUnflushed();
    closeAfterWrite_ = true;
    unflushed_ = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    flush();
}

void ClientConnection::onRequestHead(http::HttpRequestHead head) {
    armDeadline(Deadline::none);  // an exchange may take as long as its peers need
    ++exchangeSerial_;
    responseStarted_ = false;
    handler_->onRequestHead(std::move(head));
}

void ClientConnection::onRequestBody(std::string_view bytes) { handler_->onRequestBody(bytes); }

void ClientConnection::onRequestEnd(http::HttpHeaders trailers) {
    handler_->onRequestEnd(std::move(trailers));
}

// MARK: tunnels and pipes

void ClientConnection::awaitTunnelStart(std::string alreadyRead, RelayedTunnel tunnel,
                                        TunnelStartHandler handler) {
    if (closed_) return;
    mode_ = Mode::sniffingTunnel;
    upgrading_ = false;
    tunnel_ = std::move(tunnel);
    tunnelStartHandler_ = std::move(handler);
    armDeadline(alreadyRead.empty() ? Deadline::silentTunnel : Deadline::idle);
    sniffTunnel(alreadyRead);
    readMore();
}

void ClientConnection::relayTunnelNow(std::string alreadyRead, RelayedTunnel tunnel,
                                      std::string_view why) {
    if (closed_) return;
    mode_ = Mode::sniffingTunnel;
    upgrading_ = false;
    tunnel_ = std::move(tunnel);
    tunnelStartBytes_ = std::move(alreadyRead);
    openTunnelTarget();
    relayTunnel(why);
}

void ClientConnection::sniffTunnel(std::string_view bytes) {
    tunnelStartBytes_.append(bytes);
    const TunnelStart start = classifyTunnelStart(tunnelStartBytes_);
    if (start.protocol == TunnelProtocol::undecided) return;
    if (start.protocol == TunnelProtocol::opaque) {
        if (!tunnelTarget_) openTunnelTarget();
        relayTunnel("the client speaks neither TLS nor HTTP");
        return;
    }
    // Requests inside the tunnel go out over connections of their own.
    dropTunnelTarget();
    mode_ = Mode::http;
    upgrading_ = true;  // no reads until the new transport and handler are in place
    std::string first = std::move(tunnelStartBytes_);
    tunnelStartBytes_.clear();
    auto handler = std::move(tunnelStartHandler_);
    tunnelStartHandler_ = nullptr;
    tunnel_.reset();
    handler(std::move(first), start);
}

void ClientConnection::connectIfTunnelStillSilent() {
    if (closed_ || mode_ != Mode::sniffingTunnel || !tunnelStartBytes_.empty() || tunnelTarget_) {
        return;
    }
    std::error_code error;
    if (stream_->socket().available(error) > 0) return;  // it has spoken; the read will tell
    openTunnelTarget();
}

void ClientConnection::openTunnelTarget() {
    if (!tunnel_) return;
    tunnelTarget_ = std::make_shared<TunnelTarget>(loop_, selfWeak(), *tunnel_,
                                                   context_->listening, transactionRecorder());
    tunnelTarget_->open();
}

void ClientConnection::dropTunnelTarget() {
    if (!tunnelTarget_) return;
    tunnelTarget_->close();
    tunnelTarget_.reset();
}

void ClientConnection::onTunnelTargetSpoke() {
    if (closed_ || mode_ != Mode::sniffingTunnel) return;
    relayTunnel("the target spoke first");
}

void ClientConnection::onTunnelTargetLeft(bool unreachable) {
    if (closed_ || mode_ != Mode::sniffingTunnel) return;
    tunnelTarget_.reset();
    // Nothing the client could say would reach the target; otherwise it may still speak.
    if (unreachable) close();
}

// The tunnel becomes a byte pipe to its target: what the client sent so far goes first.
void ClientConnection::relayTunnel(std::string_view why) {
    if (Logger::verboseEnabled()) {
        kLog.verbose("[PROXY] Tunnel to " + authorityText(tunnel_->host, tunnel_->port) +
                     " relayed unchanged: " + std::string(why));
    }
    mode_ = Mode::pipe;
    armDeadline(Deadline::none);
    tunnelStartHandler_ = nullptr;
    tunnel_.reset();
    std::string first = std::move(tunnelStartBytes_);
    tunnelStartBytes_.clear();
    tunnelTarget_->relay();
    if (!first.empty()) pipeToPeer(first);
    readMore();
}

// The client ended its side of a relayed tunnel: the target's side ends too, and the connection
// closes once both have.
void ClientConnection::endTunnelInput() {
    inputEnded_ = true;
    // No read is pending from now on: the connection keeps itself while the target answers.
    keepAliveWithoutRead_ = selfShared();
    tunnelTarget_->endOutput();
    if (tunnelTarget_->inputEnded()) finishExchange(true);
}

void ClientConnection::endTunnelOutput() {
    if (closed_) return;
    if (inputEnded_) {
        finishExchange(true);
        return;
    }
    shutdownAfterWrite_ = true;
    if (!writing_ && writeQueue_.empty()) shutdownOutput();
}

void ClientConnection::shutdownOutput() {
    shutdownAfterWrite_ = false;
    std::error_code ignored;  // a client that already went has nothing left to be told
    stream_->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

void ClientConnection::replaceHandler(std::unique_ptr<RequestHandler> handler) {
    handler_ = std::move(handler);
    decoder_ = std::make_unique<http::HttpRequestDecoder>(static_cast<http::RequestPartSink&>(*this));
    encoder_ = http::HttpResponseEncoder{};
}

void ClientConnection::switchToTls(SSL_CTX* context, std::string firstBytes,
                                   StreamHandlerFactory makeHandler, ServerAlpn alpn,
                                   HandshakeEnded handshakeEnded) {
    if (closed_) return;
    asio::ssl::context wrapped = wrapSharedContext(context);
    auto tls = std::make_unique<TlsByteStream>(std::move(stream_->socket()), wrapped);
    TlsByteStream& handshaking = *tls;
    setServerAlpn(handshaking.native(), alpn);
    stream_ = std::move(tls);
    armDeadline(Deadline::handshake);
    handshaking.asyncServerHandshake(
        std::move(firstBytes),
        [self = selfShared(), &handshaking, makeHandler = std::move(makeHandler),
         handshakeEnded = std::move(handshakeEnded)](const std::error_code& error) {
            if (self->closed_) return;
            if (handshakeEnded) handshakeEnded(error);
            self->armDeadline(Deadline::idle);
            if (error) {
                // The client refused the certificate or spoke no TLS: nothing to record.
                self->close();
                return;
            }
            self->upgrading_ = false;
            if (handshaking.agreedProtocol() == "h2") {
                self->startHttp2(makeHandler, {}, false);
                return;
            }
            self->replaceHandler(makeHandler(*self));
            self->parsing_ = true;
            self->readMore();
        });
}

void ClientConnection::switchToPlainHttp2(std::string firstBytes, StreamHandlerFactory makeHandler) {
    if (closed_) return;
    upgrading_ = false;
    startHttp2(std::move(makeHandler), firstBytes, true);
}

void ClientConnection::startHttp2(StreamHandlerFactory makeHandler, std::string_view firstBytes,
                                  bool plainText) {
    mode_ = Mode::http2;
    parsing_ = false;
    // Streams have no deadline of their own; an idle HTTP/2 connection is the client's to close.
    armDeadline(Deadline::none);
    http2_ = std::make_unique<Http2ClientSession>(*this, std::move(makeHandler), plainText);
    if (!firstBytes.empty()) {
        onHttp2Input(firstBytes);
    } else {
        http2_->sendPending();  // the server's SETTINGS go first
    }
    readMore();
}

void ClientConnection::onHttp2Input(std::string_view bytes) {
    if (!http2_->receive(bytes) || http2_->finished()) {
        kLog.verbose("[PROXY] HTTP/2 connection with the client ends");
        finishExchange(true);
    }
}

void ClientConnection::switchToPlainTunnel(std::string firstBytes,
                                           std::unique_ptr<RequestHandler> handler) {
    if (closed_) return;
    replaceHandler(std::move(handler));
    upgrading_ = false;
    parsing_ = true;
    armDeadline(Deadline::head);
    feedDecoder(firstBytes);
    readMore();
}

void ClientConnection::becomePipe() {
    if (closed_) return;
    mode_ = Mode::pipe;
    armDeadline(Deadline::none);
    parsing_ = false;
    std::string leftover = decoder_->takeBufferedBytes();
    leftover += heldInput_;
    heldInput_.clear();
    if (!leftover.empty()) pipeToPeer(leftover);
    readMore();
}

PipePeer* ClientConnection::pipePeer() const {
    if (tunnelTarget_) return tunnelTarget_.get();
    return upstream_.get();
}

void ClientConnection::pipeToPeer(std::string_view bytes) {
    PipePeer* peer = pipePeer();
    if (peer == nullptr) {
        close();
        return;
    }
    peer->sendRaw(bytes);
    if (peer->outputCongested()) {
        pauseReading();
        peer->whenOutputDrains([weak = selfWeak()] {
            if (auto self = weak.lock()) self->resumeReading();
        });
    }
}

// MARK: writing

void ClientConnection::writeResponseHead(const http::HttpResponseHead& head,
                                         std::string_view requestMethod) {
    unflushed_ += encoder_.encodeHead(head, requestMethod);
}

void ClientConnection::writeResponseBody(std::string_view bytes) {
    unflushed_ += encoder_.encodeBody(bytes);
}

void ClientConnection::writeResponseEnd(const http::HttpHeaders& trailers) {
    unflushed_ += encoder_.encodeEnd(trailers);
}

void ClientConnection::writeRaw(std::string_view bytes) { unflushed_.append(bytes); }

void ClientConnection::flush(std::function<void(bool)> onWritten) {
    if (closed_) {
        if (onWritten) onWritten(false);
        return;
    }
    if (unflushed_.empty() && !onWritten) return;
    if (!unflushed_.empty()) responseStarted_ = true;
    queuedBytes_ += unflushed_.size();
    writeQueue_.push_back(PendingWrite{std::move(unflushed_), std::move(onWritten)});
    unflushed_.clear();
    writeNext();
}

void ClientConnection::discardUnflushed() {
    unflushed_.clear();
    encoder_ = http::HttpResponseEncoder{};
}

void ClientConnection::writeInterimResponse(int status) {
    if (closed_) return;
    std::string line = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::standardReasonPhrase(status)) + "\r\n\r\n";
    queuedBytes_ += line.size();
    writeQueue_.push_back(PendingWrite{std::move(line), nullptr});
    writeNext();
}

std::size_t ClientConnection::pendingOutputBytes() const {
    return queuedBytes_ + unflushed_.size();
}

bool ClientConnection::outputCongested() const { return pendingOutputBytes() > kOutputHighWater; }

void ClientConnection::whenOutputDrains(std::function<void()> resume) {
    if (closed_) return;
    if (pendingOutputBytes() <= kOutputLowWater) {
        resume();
        return;
    }
    drainWaiter_ = std::move(resume);
}

void ClientConnection::notifyIfDrained() {
    if (!drainWaiter_ || pendingOutputBytes() > kOutputLowWater) return;
    auto resume = std::move(drainWaiter_);
    drainWaiter_ = nullptr;
    resume();
}

void ClientConnection::writeNext() {
    if (writing_ || closed_ || writeQueue_.empty()) return;
    writing_ = true;
    const std::string& front = writeQueue_.front().bytes;
    stream_->asyncWrite(asio::buffer(front.data(), front.size()),
                        [self = selfShared()](const std::error_code& error, std::size_t) {
                            self->onWritten(error);
                        });
}

void ClientConnection::onWritten(const std::error_code& error) {
    writing_ = false;
    if (closed_) return;
    if (error) {
        close();
        return;
    }
    auto done = std::move(writeQueue_.front().onWritten);
    queuedBytes_ -= writeQueue_.front().bytes.size();
    writeQueue_.pop_front();
    if (done) done(true);
    if (closed_) return;
    notifyIfDrained();
    if (closed_) return;
    // Frames the session held back while the output was congested.
    if (mode_ == Mode::http2 && !closeAfterWrite_) http2_->sendPending();
    if (closed_) return;
    if (!writeQueue_.empty()) {
        writeNext();
    } else if (closeAfterWrite_) {
        close();
    } else if (shutdownAfterWrite_) {
        shutdownOutput();
    }
}

// MARK: exchange and lifetime

void ClientConnection::finishExchange(bool closeAfterWrite) {
    if (closed_) return;
    forwardedFromBreakpoint_ = false;
    // A stopping server reads no further request.
    if (context_->registry.closing()) closeAfterWrite = true;
    if (closeAfterWrite) {
        closeAfterWrite_ = true;
        if (!unflushed_.empty()) flush();
        if (!writing_ && writeQueue_.empty()) close();
        return;
    }
    armDeadline(Deadline::idle);
    // Later on the loop, so that a chain of quickly answered requests never nests.
    asio::post(loop_, [weak = selfWeak()] {
        if (auto self = weak.lock()) self->resumeParsing();
    });
}

void ClientConnection::close() {
    if (closed_) return;
    closed_ = true;
    deadlineTimer_.cancel();
    stopGrace_.cancel();
    breakpointStopAnswer_ = nullptr;
    stream_->close();
    if (upstream_) {
        upstream_->closeForClient(context_->registry.closing() ? "the proxy stopped" : "client closed");
        upstream_.reset();
    }
    if (tunnelTarget_) {
        tunnelTarget_->close();  // a relayed tunnel is recorded now
        tunnelTarget_.reset();
    }
    if (http2_) {
        http2_->connectionClosed(context_->registry.closing() ? "the proxy stopped" : "client closed");
    }
    auto pending = std::move(writeQueue_);
    writeQueue_.clear();
    queuedBytes_ = 0;
    unflushed_.clear();
    heldInput_.clear();
    tunnelStartBytes_.clear();
    tunnelStartHandler_ = nullptr;
    tunnel_.reset();
    drainWaiter_ = nullptr;
    auto self = std::move(keepAliveWithoutRead_);
    keepAliveWithoutRead_.reset();
    for (auto& write : pending) {
        if (write.onWritten) write.onWritten(false);
    }
}

std::shared_ptr<UpstreamConnection> ClientConnection::reusableUpstream(const UpstreamTarget& target) {
    return upstream_ && upstream_->canCarry(target) ? upstream_ : nullptr;
}

void ClientConnection::setUpstream(std::shared_ptr<UpstreamConnection> upstream) {
    if (upstream_ && upstream_ != upstream) upstream_->close();
    upstream_ = std::move(upstream);
}

void ClientConnection::holdAtBreakpoint(std::function<void()> answer) {
    breakpointStopAnswer_ = std::move(answer);
}

bool ClientConnection::releaseFromBreakpoint() {
    if (closed_ || !breakpointStopAnswer_) return false;
    breakpointStopAnswer_ = nullptr;
    forwardedFromBreakpoint_ = true;
    return true;
}

void ClientConnection::stop() {
    if (closed_) return;
    if (http2_) {
        // Streams held at a breakpoint get their answers; the connection closes once they went.
        if (http2_->answerHeldStreams()) {
            finishExchange(true);
        } else {
            close();
        }
        return;
    }
    if (auto answer = std::exchange(breakpointStopAnswer_, nullptr)) {
        answer();  // closes once the answer has gone out
        return;
    }
    if (forwardedFromBreakpoint_) {
        // The user chose to forward it while stopping: its answer is worth a short wait.
        stopGrace_.expires_after(std::chrono::seconds(3));
        stopGrace_.async_wait([weak = selfWeak()](const std::error_code& error) {
            if (error) return;
            if (auto self = weak.lock()) self->close();
        });
        return;
    }
    close();
}

}  // namespace morvalen
