#include "proxy/Http2ClientSession.h"

#include <asio/post.hpp>

#include "platform/Log.h"
#include "proxy/ClientConnection.h"
#include "proxy/FlowControl.h"
#include "proxy/Http2ClientStream.h"
#include "proxy/Http2OriginSession.h"
#include "proxy/ProxyContext.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"Http2ClientSession"};
constexpr std::size_t kMaxIdleUpstreams = 8;

Http2ClientSession& sessionOf(void* self) { return *static_cast<Http2ClientSession*>(self); }

}  // namespace

Http2ClientSession::Http2ClientSession(ClientConnection& connection, StreamHandlerFactory makeHandler,
                                       bool plainText)
    : connection_(connection), makeHandler_(std::move(makeHandler)), plainText_(plainText) {
    nghttp2_session_callbacks* rawCallbacks = nullptr;
    nghttp2_session_callbacks_new(&rawCallbacks);
    http2::CallbacksPtr callbacks(rawCallbacks);
    nghttp2_session_callbacks_set_on_begin_headers_callback(rawCallbacks, &onBeginHeaders);
    nghttp2_session_callbacks_set_on_header_callback(rawCallbacks, &onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(rawCallbacks, &onFrameReceived);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(rawCallbacks, &onDataChunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(rawCallbacks, &onStreamClose);
    nghttp2_session_callbacks_set_on_frame_send_callback(
        rawCallbacks, [](nghttp2_session*, const nghttp2_frame* frame, void*) {
            if (frame->hd.type == NGHTTP2_GOAWAY) {
                kLog.verbose("[PROXY] HTTP/2 GOAWAY to the client (" +
                             http2::errorCodeName(frame->goaway.error_code) + ": " +
                             std::string(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                                         frame->goaway.opaque_data_len) + ")");
            }
            return 0;
        });
    nghttp2_session_callbacks_set_on_frame_not_send_callback(
        rawCallbacks, [](nghttp2_session*, const nghttp2_frame* frame, int error, void*) {
            kLog.verbose("[PROXY] HTTP/2 frame of type " + std::to_string(frame->hd.type) + " on stream " +
                         std::to_string(frame->hd.stream_id) + " not sent to the client: " +
                         nghttp2_strerror(error));
            return 0;
        });
    nghttp2_session_callbacks_set_error_callback2(
        rawCallbacks, [](nghttp2_session*, int, const char* message, std::size_t length, void*) {
            kLog.verbose("[PROXY] HTTP/2 client: " + std::string(message, length));
            return 0;
        });
    auto options = http2::makeSessionOptions();
    nghttp2_session* raw = nullptr;
    nghttp2_session_server_new2(&raw, rawCallbacks, this, options.get());
    session_.reset(raw);
    http2::submitProxySettings(raw);
}

Http2ClientSession::~Http2ClientSession() {
    for (auto& upstream : idleUpstreams_) upstream->close();
    for (auto& origin : origins_) origin->close();
}

bool Http2ClientSession::receive(std::string_view bytes) {
    ssize_t read = 0;
    {
        http2::CallbackScope scope(callbackDepth_);
        read = nghttp2_session_mem_recv(session_.get(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size());
    }
    if (read < 0) {
        kLog.verbose("[PROXY] HTTP/2 client broke the protocol: " +
                     std::string(nghttp2_strerror(static_cast<int>(read))));
        // The library queued a GOAWAY for most errors; make sure one goes out.
        nghttp2_session_terminate_session(session_.get(), NGHTTP2_PROTOCOL_ERROR);
        sendPending();
        return false;
    }
    sendPending();
    return true;
}

void Http2ClientSession::sendPending() {
    if (callbackDepth_ > 0) {
        sendWanted_ = true;
        return;
    }
    sendWanted_ = false;
    std::string out;
    {
        http2::CallbackScope scope(callbackDepth_);
        const std::size_t pending = connection_.pendingOutputBytes();
        out = http2::takeOutput(session_.get(), pending < kOutputHighWater ? kOutputHighWater - pending : 0,
                                "client");
    }
    if (!out.empty()) {
        connection_.writeRaw(out);
        connection_.flush();
    }
    // Something a callback wanted sent while the loop above ran (a stream answered at once).
    if (sendWanted_) sendPending();
}

void Http2ClientSession::sendSoon() {
    if (sendScheduled_) return;
    sendScheduled_ = true;
    asio::post(connection_.loop(), [weak = std::weak_ptr<ClientChannel>(connection_.shared_from_this()),
                                    this] {
        auto alive = weak.lock();
        if (!alive || !alive->isActive()) return;
        sendScheduled_ = false;
        sendPending();
    });
}

bool Http2ClientSession::finished() const {
    return nghttp2_session_want_read(session_.get()) == 0 &&
           nghttp2_session_want_write(session_.get()) == 0;
}

void Http2ClientSession::connectionClosed(std::string_view reason) {
    auto streams = std::move(streams_);
    streams_.clear();
    for (auto& [id, stream] : streams) stream->onConnectionClosed(reason);
    for (auto& upstream : idleUpstreams_) upstream->close();
    idleUpstreams_.clear();
    for (auto& origin : origins_) origin->close();
    origins_.clear();
}

bool Http2ClientSession::answerHeldStreams() {
    std::vector<std::function<void()>> answers;
    for (auto& [id, stream] : streams_) {
        if (auto answer = stream->takeBreakpointAnswer()) answers.push_back(std::move(answer));
    }
    for (auto& answer : answers) answer();
    return !answers.empty();
}

std::shared_ptr<UpstreamConnection> Http2ClientSession::takeIdleUpstream(const UpstreamTarget& target) {
    for (auto it = idleUpstreams_.begin(); it != idleUpstreams_.end(); ++it) {
        if ((*it)->canCarry(target)) {
            auto upstream = std::move(*it);
            idleUpstreams_.erase(it);
            return upstream;
        }
    }
    return nullptr;
}

void Http2ClientSession::keepIdleUpstream(std::shared_ptr<UpstreamConnection> upstream) {
    if (!upstream->idle()) {
        upstream->close();
        return;
    }
    if (idleUpstreams_.size() >= kMaxIdleUpstreams) {
        idleUpstreams_.front()->close();
        idleUpstreams_.erase(idleUpstreams_.begin());
    }
    idleUpstreams_.push_back(std::move(upstream));
}

std::shared_ptr<Http2OriginSession> Http2ClientSession::http2Origin(const UpstreamTarget& target) {
    std::erase_if(origins_, [&](const auto& origin) { return !origin->usable(); });
    for (const auto& origin : origins_) {
        if (origin->canCarry(target)) return origin;
    }
    const bool agreed = target.tls ? connection_.context().originProtocols.speaksHttp2(target).value_or(false)
                                   : plainText_;
    if (!agreed) return nullptr;
    auto origin = std::make_shared<Http2OriginSession>(connection_.loop(), target,
                                                       connection_.context().upstreamTimeouts);
    origins_.push_back(origin);
    return origin;
}

Http2ClientStream* Http2ClientSession::stream(std::int32_t id) {
    const auto found = streams_.find(id);
    return found == streams_.end() ? nullptr : found->second.get();
}

// MARK: callbacks

int Http2ClientSession::onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& session = sessionOf(self);
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto stream = std::make_shared<Http2ClientStream>(
        std::static_pointer_cast<ClientConnection>(session.connection_.shared_from_this()),
        session, frame->hd.stream_id);
    stream->setHandler(session.makeHandler_(*stream));
    session.streams_.emplace(frame->hd.stream_id, std::move(stream));
    return 0;
}

int Http2ClientSession::onHeader(nghttp2_session*, const nghttp2_frame* frame,
                                 const std::uint8_t* name, std::size_t nameLength,
                                 const std::uint8_t* value, std::size_t valueLength,
                                 std::uint8_t, void* self) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto* stream = sessionOf(self).stream(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    stream->addRequestField({reinterpret_cast<const char*>(name), nameLength},
                            {reinterpret_cast<const char*>(value), valueLength});
    return 0;
}

int Http2ClientSession::onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self) {
    auto& session = sessionOf(self);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
        kLog.verbose("[PROXY] HTTP/2 client said GOAWAY (" + http2::errorCodeName(frame->goaway.error_code) +
                     ", last stream " + std::to_string(frame->goaway.last_stream_id) + ")");
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    // The stream is kept alive across the calls: answering may end it.
    const auto found = session.streams_.find(frame->hd.stream_id);
    if (found == session.streams_.end()) return 0;
    auto stream = found->second;
    if (frame->hd.type == NGHTTP2_HEADERS && !stream->requestHeadComplete()) {
        stream->deliverRequestHead();
    }
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->deliverRequestEnd();
    return 0;
}

int Http2ClientSession::onDataChunk(nghttp2_session* native, std::uint8_t, std::int32_t streamId,
                                    const std::uint8_t* data, std::size_t length, void* self) {
    auto& session = sessionOf(self);
    const auto found = session.streams_.find(streamId);
    if (found == session.streams_.end()) {
        // A stream already answered and closed still counts against the connection's window.
        nghttp2_session_consume_connection(native, length);
        return 0;
    }
    auto stream = found->second;
    stream->deliverRequestBody({reinterpret_cast<const char*>(data), length});
    stream->received(length);
    return 0;
}

int Http2ClientSession::onStreamClose(nghttp2_session*, std::int32_t streamId,
                                      std::uint32_t errorCode, void* self) {
    auto& session = sessionOf(self);
    const auto found = session.streams_.find(streamId);
    if (found == session.streams_.end()) return 0;
    auto stream = std::move(found->second);
    session.streams_.erase(found);
    stream->onStreamClosed(errorCode);
    return 0;
}

}  // namespace morvalen
