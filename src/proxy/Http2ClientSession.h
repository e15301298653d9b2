#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy/Http2Frames.h"
#include "proxy/RequestHandler.h"

namespace morvalen {

class ClientChannel;
class ClientConnection;
class Http2ClientStream;
class Http2OriginSession;
class UpstreamConnection;
struct UpstreamTarget;

// Makes the handler of one stream's request (the tunnel's request handler, bound to the stream).
using StreamHandlerFactory = std::function<std::unique_ptr<RequestHandler>(ClientChannel&)>;

// The HTTP/2 server side of a client connection inside an intercepted tunnel: every stream is
// one exchange, with a ClientChannel of its own, going through the same stages as an HTTP/1
// request. Bytes from the client go in through receive(); what the session has to send goes to
// the connection's output while the connection is not congested, so a slow client stops the
// streams' data (and through their windows, the origins') instead of growing a buffer.
// Owned by its client connection; runs on its event loop.
class Http2ClientSession {
public:
    // `plainText`: the tunnel carries HTTP/2 without TLS, so its origin is spoken to the same way.
    Http2ClientSession(ClientConnection& connection, StreamHandlerFactory makeHandler, bool plainText);
    ~Http2ClientSession();
    Http2ClientSession(const Http2ClientSession&) = delete;
    Http2ClientSession& operator=(const Http2ClientSession&) = delete;

    // Bytes from the client. False when they broke the protocol: a GOAWAY is queued and the
    // connection should close once it has gone out.
    bool receive(std::string_view bytes);
    // Moves frames into the connection's output while it takes them (never from inside the
    // session's own callbacks: then it happens once they return).
    void sendPending();
    // The same, once the current handler has returned: what a relay writes in one go (a body's
    // last bytes and its end) leaves in one frame, so a stream's END_STREAM rides on its last
    // DATA. (Clients that see the whole body before END_STREAM reset the stream, and the library
    // ends a session after too many resets.)
    void sendSoon();
    // Neither side has anything more to say: the connection may close.
    bool finished() const;
    // The connection closed: every open stream ends, its exchange recorded as ended by the client.
    void connectionClosed(std::string_view reason);
    // The server is stopping: streams held at a breakpoint are answered. False when none was.
    bool answerHeldStreams();

    // For the streams.
    nghttp2_session* native() { return session_.get(); }
    ClientConnection& connection() { return connection_; }
    // An idle origin connection kept from an ended stream, when one leads to `target`.
    std::shared_ptr<UpstreamConnection> takeIdleUpstream(const UpstreamTarget& target);
    void keepIdleUpstream(std::shared_ptr<UpstreamConnection> upstream);
    // The HTTP/2 connection to an origin that agreed to HTTP/2 (or a plain tunnel's), shared by
    // the streams going there; nothing for an origin spoken to over HTTP/1.1.
    std::shared_ptr<Http2OriginSession> http2Origin(const UpstreamTarget& target);

private:
    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value,
                        std::size_t valueLength, std::uint8_t flags, void* self);
    static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int onDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                             void* self);

    Http2ClientStream* stream(std::int32_t id);

    ClientConnection& connection_;
    StreamHandlerFactory makeHandler_;
    http2::SessionPtr session_;
    std::unordered_map<std::int32_t, std::shared_ptr<Http2ClientStream>> streams_;
    std::vector<std::shared_ptr<UpstreamConnection>> idleUpstreams_;
    std::vector<std::shared_ptr<Http2OriginSession>> origins_;
    bool plainText_;
    int callbackDepth_ = 0;      // inside nghttp2: sending waits until it returns
    bool sendWanted_ = false;
    bool sendScheduled_ = false;
};

}  // namespace morvalen
