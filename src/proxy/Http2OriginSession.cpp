#include "proxy/Http2OriginSession.h"

#include <asio/connect.hpp>

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/ConnectFailure.h"
#include "proxy/FlowControl.h"
#include "proxy/Http2OriginStream.h"
#include "proxy/ResponseHandler.h"
#include "proxy/SelfAddress.h"
#include "proxy/TcpByteStream.h"
#include "proxy/TlsByteStream.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"Http2OriginSession"};
constexpr std::size_t readBufferSize = 64 * 1024;

Http2OriginSession& sessionOf(void* self) { return *static_cast<Http2OriginSession*>(self); }

}  // namespace

Http2OriginSession::Http2OriginSession(asio::io_context& loop, UpstreamTarget target,
                                       UpstreamTimeouts timeouts)
    : loop_(loop),
      target_(std::move(target)),
      timeouts_(timeouts),
      resolver_(loop),
      socket_(loop),
      handshakeTimer_(loop),
      readBuffer_(std::make_unique_for_overwrite<char[]>(readBufferSize)) {
    if (target_.serverName.empty()) target_.serverName = target_.host;
    nghttp2_session_callbacks* rawCallbacks = nullptr;
    nghttp2_session_callbacks_new(&rawCallbacks);
    http2::CallbacksPtr callbacks(rawCallbacks);
    nghttp2_session_callbacks_set_on_header_callback(rawCallbacks, &onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(rawCallbacks, &onFrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(rawCallbacks, &onDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(rawCallbacks, &onStreamClose);
    auto options = http2::makeSessionOptions();
    nghttp2_session* raw = nullptr;
    nghttp2_session_client_new2(&raw, rawCallbacks, this, options.get());
    session_.reset(raw);
    http2::submitProxySettings(raw);
}

Http2OriginSession::~Http2OriginSession() = default;

bool Http2OriginSession::usable() const {
    return !failed_ && !goingAway_ && nghttp2_session_check_request_allowed(session_.get()) != 0;
}

bool Http2OriginSession::canCarry(const UpstreamTarget& target) const {
    return usable() && target_.sameOrigin(target);
}

std::shared_ptr<Http2OriginStream> Http2OriginSession::startStream(
    const http::HttpRequestHead& head, std::unique_ptr<ResponseHandler> handler) {
    auto stream = std::make_shared<Http2OriginStream>(weak_from_this(), std::move(handler));
    stream->currentResponseHandler()->setOwner(stream);
    if (failed_) {
        stream->fail({UpstreamFailure::Kind::other, "the HTTP/2 connection to the origin failed"});
        return stream;
    }
    http2::HeaderBlock block;
    block.add(":method", head.method);
    block.add(":scheme", target_.tls ? "https" : "http");
    const auto host = head.headers.first("Host");
    block.add(":authority", host ? std::string(*host) : authorityText(target_.host, target_.port));
    block.add(":path", head.uri.empty() ? "/" : head.uri);
    http2::addRegularFields(block, head.headers);
    nghttp2_data_provider provider{};
    provider.source.ptr = stream.get();
    provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                std::size_t length, std::uint32_t* flags,
                                nghttp2_data_source* source, void*) -> ssize_t {
        return static_cast<Http2OriginStream*>(source->ptr)->readRequestBody(buffer, length, flags);
    };
    const std::int32_t id = nghttp2_submit_request(session_.get(), nullptr, block.data(),
                                                   block.size(), &provider, nullptr);
    if (id < 0) {
        stream->fail({UpstreamFailure::Kind::other,
                      std::string("the request cannot go out over HTTP/2: ") + nghttp2_strerror(id)});
        return stream;
    }
    stream->setId(id);
    streams_.emplace(id, stream);
    if (!connecting_) connect();
    if (ready_) sendPending();
    return stream;
}

void Http2OriginSession::close() {
    if (failed_ && !stream_) return;
    failed_ = true;
    resolver_.cancel();
    handshakeTimer_.cancel();
    if (stream_) stream_->close();
    std::error_code ignored;
    socket_.close(ignored);
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) {
        stream->fail({UpstreamFailure::Kind::other, "the connection to the origin closed"});
    }
}

// MARK: connecting

void Http2OriginSession::connect() {
    connecting_ = true;
    resolver_.async_resolve(
        target_.host, std::to_string(target_.port),
        [self = shared_from_this()](const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type results) {
            if (self->failed_) return;
            if (error) {
                self->fail("cannot resolve " + self->target_.host + " (" +
                           describeResolveError(error) + ")");
                return;
            }
            for (const auto& entry : results) {
                if (reachesListener(entry.endpoint(), self->target_.proxyListening)) {
                    self->fail("the target is this proxy");
                    return;
                }
            }
            asio::async_connect(self->socket_, results,
                                [self](const std::error_code& connectError,
                                       const asio::ip::tcp::endpoint&) {
                                    self->onConnected(connectError);
                                });
        });
}

void Http2OriginSession::onConnected(const std::error_code& error) {
    if (failed_) return;
    if (error) {
        fail("cannot connect to " + authorityText(target_.host, target_.port) + " (" +
             describeConnectError(error, socket_) + ")");
        return;
    }
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (!target_.tls) {
        stream_ = std::make_unique<TcpByteStream>(std::move(socket_));
        onReady();
        return;
    }
    auto tls = std::make_unique<TlsByteStream>(std::move(socket_), *target_.tls);
    TlsByteStream& handshaking = *tls;
    stream_ = std::move(tls);
    handshaking.offerProtocols({"h2"});
    handshakeTimer_.expires_after(timeouts_.tlsHandshake);
    handshakeTimer_.async_wait([weak = weak_from_this()](const std::error_code& timerError) {
        auto self = weak.lock();
        if (!self || timerError || self->ready_ || self->failed_) return;
        self->fail("TLS handshake with " + self->target_.serverName + " timed out");
    });
    handshaking.asyncClientHandshake(
        target_.serverName, authorityText(target_.host, target_.port) + " " + target_.serverName,
        [self = shared_from_this(), &handshaking](const std::error_code& handshakeError) {
            if (self->failed_) return;
            self->handshakeTimer_.cancel();
            if (handshakeError) {
                const std::string reason = handshaking.describeFailure(handshakeError);
                kLog.status("TLS handshake with " + self->target_.serverName + " failed: " + reason);
                self->fail("TLS handshake with " + self->target_.serverName + " failed: " + reason);
                return;
            }
            if (handshaking.agreedProtocol() != "h2") {
                self->fail("the origin did not agree to HTTP/2");
                return;
            }
            self->onReady();
        });
}

void Http2OriginSession::onReady() {
    ready_ = true;
    sendPending();
    readMore();
}

void Http2OriginSession::fail(const std::string& reason) {
    if (failed_) return;
    kLog.verbose("[PROXY] HTTP/2 connection to " + authorityText(target_.host, target_.port) +
                 " failed: " + reason);
    failed_ = true;
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) stream->fail({UpstreamFailure::Kind::other, reason});
    if (stream_) stream_->close();
}

// MARK: reading and writing

void Http2OriginSession::readMore() {
    if (failed_ || reading_ || !ready_) return;
    reading_ = true;
    stream_->asyncReadSome(asio::buffer(readBuffer_.get(), readBufferSize),
                           [self = shared_from_this()](const std::error_code& error,
                                                       std::size_t count) {
                               self->onRead(error, count);
                           });
}

void Http2OriginSession::onRead(const std::error_code& error, std::size_t count) {
    reading_ = false;
    if (failed_) return;
    if (error) {
        fail(streams_.empty() ? "closed" : "the origin closed the connection");
        return;
    }
    ssize_t read = 0;
    {
        http2::CallbackScope scope(callbackDepth_);
        read = nghttp2_session_mem_recv(
            session_.get(), reinterpret_cast<const std::uint8_t*>(readBuffer_.get()), count);
    }
    if (read < 0) {
        fail(std::string("the origin broke HTTP/2: ") + nghttp2_strerror(static_cast<int>(read)));
        return;
    }
    sendPending();
    readMore();
}

void Http2OriginSession::sendPending() {
    if (callbackDepth_ > 0) {
        sendWanted_ = true;
        return;
    }
    if (!ready_ || failed_) return;
    sendWanted_ = false;
    std::string out;
    {
        http2::CallbackScope scope(callbackDepth_);
        out = http2::takeOutput(session_.get(),
                                queuedBytes_ < kOutputHighWater ? kOutputHighWater - queuedBytes_ : 0,
                                "origin");
    }
    if (!out.empty()) {
        queuedBytes_ += out.size();
        outgoing_.push_back(std::move(out));
        writeNext();
    }
    if (sendWanted_) sendPending();
}

void Http2OriginSession::writeNext() {
    if (writing_ || outgoing_.empty() || failed_) return;
    writing_ = true;
    const std::string& front = outgoing_.front();
    stream_->asyncWrite(asio::buffer(front.data(), front.size()),
                        [self = shared_from_this()](const std::error_code& error, std::size_t) {
                            self->writing_ = false;
                            if (self->failed_) return;
                            if (error) {
                                self->fail("cannot write to the origin");
                                return;
                            }
                            self->queuedBytes_ -= self->outgoing_.front().size();
                            self->outgoing_.pop_front();
                            self->sendPending();
                            self->writeNext();
                        });
}

std::shared_ptr<Http2OriginStream> Http2OriginSession::stream(std::int32_t id) {
    const auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second;
}

// MARK: callbacks

int Http2OriginSession::onHeader(nghttp2_session*, const nghttp2_frame* frame,
                                 const std::uint8_t* name, std::size_t nameLength,
                                 const std::uint8_t* value, std::size_t valueLength,
                                 std::uint8_t, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (auto stream = sessionOf(self).stream(frame->hd.stream_id)) {
        stream->addResponseField({reinterpret_cast<const char*>(name), nameLength},
                                 {reinterpret_cast<const char*>(value), valueLength});
    }
    return 0;
}

int Http2OriginSession::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& session = sessionOf(self);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        // Streams above the last one it took are closed by the library as refused.
        session.goingAway_ = true;
        return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto stream = session.stream(frame->hd.stream_id);
    if (!stream) return 0;
    const bool endStream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
        stream->onHeadersEnd(endStream);
    } else if (endStream) {
        stream->onHeadersEnd(true);  // the end of the body: trailers are none
    }
    return 0;
}

int Http2OriginSession::onDataChunk(nghttp2_session* native, std::uint8_t, std::int32_t streamId,
                                    const std::uint8_t* data, std::size_t length, void* self) {
    auto stream = sessionOf(self).stream(streamId);
    if (!stream) {
        nghttp2_session_consume_connection(native, length);
        return 0;
    }
    stream->onData({reinterpret_cast<const char*>(data), length});
    return 0;
}

int Http2OriginSession::onStreamClose(nghttp2_session*, std::int32_t streamId,
                                      std::uint32_t errorCode, void* self) {
    auto& session = sessionOf(self);
    const auto found = session.streams_.find(streamId);
    if (found == session.streams_.end()) return 0;
    auto stream = std::move(found->second);
    session.streams_.erase(found);
    stream->onClosed(errorCode);
    return 0;
}

}  // namespace morvalen
