#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "proxy/ByteStream.h"
#include "proxy/Http2Frames.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

class Http2OriginStream;

// One HTTP/2 connection to an origin (TLS with ALPN h2, or prior knowledge inside a plain
// tunnel), carrying the streams of one client connection's exchanges to it. Streams may be
// started before it is connected; they go out once it is. Runs on the client connection's loop.
class Http2OriginSession : public std::enable_shared_from_this<Http2OriginSession> {
public:
    Http2OriginSession(asio::io_context& loop, UpstreamTarget target, UpstreamTimeouts timeouts);
    ~Http2OriginSession();
    Http2OriginSession(const Http2OriginSession&) = delete;
    Http2OriginSession& operator=(const Http2OriginSession&) = delete;

    // Same origin, and neither failed nor told to go away: new streams may go over it.
    bool canCarry(const UpstreamTarget& target) const;
    // Neither failed nor going away (a GOAWAY may still be being read: the library already
    // refuses new streams then).
    bool usable() const;
    // Sends a request (an HTTP/1-style head in origin form with its Host): its response goes to
    // `handler`. Body parts follow through the stream.
    std::shared_ptr<Http2OriginStream> startStream(const http::HttpRequestHead& head,
                                                   std::unique_ptr<ResponseHandler> handler);
    void close();

    // For the streams.
    nghttp2_session* native() { return session_.get(); }
    void sendPending();
    asio::io_context& loop() { return loop_; }

private:
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value,
                        std::size_t valueLength, std::uint8_t flags, void* self);
    static int onFrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* self);
    static int onDataChunk(nghttp2_session*, std::uint8_t flags, std::int32_t streamId,
                           const std::uint8_t* data, std::size_t length, void* self);
    static int onStreamClose(nghttp2_session*, std::int32_t streamId, std::uint32_t errorCode,
                             void* self);

    void connect();
    void onConnected(const std::error_code& error);
    void onReady();
    void readMore();
    void onRead(const std::error_code& error, std::size_t count);
    void writeNext();
    void fail(const std::string& reason);
    std::shared_ptr<Http2OriginStream> stream(std::int32_t id);

    asio::io_context& loop_;
    UpstreamTarget target_;
    UpstreamTimeouts timeouts_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<ByteStream> stream_;
    asio::steady_timer handshakeTimer_;
    http2::SessionPtr session_;
    std::unordered_map<std::int32_t, std::shared_ptr<Http2OriginStream>> streams_;
    std::unique_ptr<char[]> readBuffer_;
    std::deque<std::string> outgoing_;
    std::size_t queuedBytes_ = 0;
    int callbackDepth_ = 0;
    bool sendWanted_ = false;
    bool connecting_ = false;
    bool ready_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool failed_ = false;
    bool goingAway_ = false;
};

}  // namespace morvalen
