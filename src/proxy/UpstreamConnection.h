#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ssl/context.hpp>

#include "platform/http/HttpDecoder.h"
#include "platform/http/HttpEncoder.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ByteStream.h"
#include "proxy/PipePeer.h"
#include "proxy/RequestBodySink.h"
#include "proxy/ResponseHandler.h"
#include "proxy/UpstreamTimeouts.h"

namespace morvalen {

// Where an upstream connection goes.
struct UpstreamTarget {
    std::string host;                          // name or address connected to
    std::uint16_t port = 80;
    std::shared_ptr<asio::ssl::context> tls;   // null for plain HTTP
    std::string serverName;                    // TLS name sent and verified; host when empty
    asio::ip::tcp::endpoint proxyListening;    // a target resolving here is the proxy itself

    // The same origin: a kept connection to one may carry a request for the other.
    bool sameOrigin(const UpstreamTarget& other) const;
};

// What a request allows if the kept connection it was sent on turns out to be closed.
struct UpstreamRequestOptions {
    bool mayResend = false;  // idempotent and wholly in hand: it can go out again on a new connection
};

// One connection to an origin server: resolve, connect, send each request as its parts arrive
// and decode its response into that exchange's ResponseHandler. After a response that leaves the
// connection clean (length or chunks, keep-alive on both sides) it waits, kept, for the next
// request of the same client connection to the same origin, for up to 30 s. After a 101 it
// carries bytes both ways unchanged. An origin that stalls a TLS handshake or leaves a request
// without the head of an answer is given up on (UpstreamTimeouts). Lives on the client
// connection's event loop; the client connection holds it and closes it when the client goes.
class UpstreamConnection : public std::enable_shared_from_this<UpstreamConnection>,
                           public PipePeer,
                           public ResponseOwner,
                           public RequestBodySink,
                           private http::ResponsePartSink {
public:
    explicit UpstreamConnection(asio::io_context& loop, UpstreamTimeouts timeouts = {});
    ~UpstreamConnection() override;
    UpstreamConnection(const UpstreamConnection&) = delete;
    UpstreamConnection& operator=(const UpstreamConnection&) = delete;

    // Sends a request: connects first on a new connection, at once on a kept one. Body parts may
    // follow at once (they wait for the connection).
    void start(UpstreamTarget target, const http::HttpRequestHead& head,
               std::unique_ptr<ResponseHandler> handler, UpstreamRequestOptions options = {});
    // True while the connection is kept after a clean exchange and leads to this origin.
    bool canCarry(const UpstreamTarget& target) const;
    // Kept after a clean exchange, waiting for the next request.
    bool idle() const { return kept_ && !closed_; }
    void sendBody(std::string_view bytes) override;
    void sendBody(std::string&& bytes);  // taken over without a copy where the framing allows
    void sendEnd(const http::HttpHeaders& trailers = {}) override;
    // Bytes that go out as they are (after a protocol switch).
    void sendRaw(std::string_view bytes) override;
    // Bytes the WebSocket screening passed on (see ResponseHandler::screenFromClient).
    void relayToOrigin(std::string_view bytes) override;
    // The screening let the client's bytes go on: a client waiting for the drain reads again.
    void resumeClientIfDrained() override;

    // Back-pressure on what goes to the origin.
    std::size_t pendingOutputBytes() const { return queuedBytes_; }
    bool outputCongested() const override;
    void whenOutputDrains(std::function<void()> resume) override;

    void close();
    // Closes because the client's connection ended (`reason` says how): an exchange still open
    // is recorded as ended by it.
    void closeForClient(std::string_view reason);
    ResponseHandler* currentResponseHandler() override { return handler_.get(); }

private:
    void onResponseHead(http::HttpResponseHead head) override;
    void onResponseBody(std::string_view bytes) override;
    void onResponseEnd(http::HttpHeaders trailers) override;

    void connect();
    void onResolved(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
    void onConnected(const std::error_code& error);
    void onReady();
    void onHandshakeDeadline(const std::error_code& error);
    bool waitingForOrigin() const;
    void restartResponseClock();
    void armResponseTimer();
    void onResponseTimer(const std::error_code& error);
    void queue(std::string bytes);
    void writeNext();
    void onWritten(const std::error_code& error);
    void readMore();
    void onRead(const std::error_code& error, std::size_t count);
    void continueReading();
    void handleStatus(http::DecodeStatus status, bool atEndOfStream = false);
    bool exchangeLeftConnectionClean() const;
    void keepForNextRequest();
    void startPipe();
    void fail(UpstreamFailure failure);
    bool resendOnNewConnection(std::deque<std::string> request);
    void releaseBuffers();

    asio::io_context& loop_;
    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<ByteStream> stream_;
    std::unique_ptr<ResponseHandler> handler_;
    http::HttpResponseDecoder decoder_;
    http::HttpRequestEncoder encoder_;
    UpstreamTarget target_;
    std::deque<std::string> outgoing_;
    std::size_t queuedBytes_ = 0;
    std::function<void()> drainWaiter_;
    std::unique_ptr<char[]> readBuffer_;
    asio::steady_timer idleTimer_;
    UpstreamTimeouts timeouts_;
    asio::steady_timer handshakeTimer_;
    // The response head is due by responseDeadline_; the timer is armed at most once at a time
    // and re-armed on expiry when the origin made progress meanwhile.
    asio::steady_timer responseTimer_;
    std::chrono::steady_clock::time_point responseDeadline_;
    bool responseTimerArmed_ = false;
    // What went out of a request that may be sent again, kept until its response begins.
    std::deque<std::string> sentForResend_;
    UpstreamRequestOptions options_;
    std::string requestMethod_;
    bool ready_ = false;     // connected (and TLS established)
    bool writing_ = false;
    bool reading_ = false;
    bool piping_ = false;
    bool closed_ = false;
    bool kept_ = false;              // idle between exchanges
    bool reused_ = false;            // the current request went out on a kept connection
    bool responseBegun_ = false;     // a byte of the current response has arrived
    bool awaitingHead_ = false;      // the current request has no response head yet
    bool requestEnded_ = false;      // the whole current request is queued
    bool responseAllowsKeeping_ = false;
    bool requestAllowsKeeping_ = false;
};

}  // namespace morvalen
