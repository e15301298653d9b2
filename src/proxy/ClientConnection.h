#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include "platform/http/HttpDecoder.h"
#include "platform/http/HttpEncoder.h"
#include "proxy/ByteStream.h"
#include "proxy/ClientChannel.h"
#include "proxy/Http2ClientSession.h"
#include "proxy/PipePeer.h"
#include "proxy/ProxyContext.h"
#include "proxy/RequestHandler.h"
#include "proxy/ServerAlpn.h"
#include "proxy/TunnelRecord.h"
#include "proxy/TunnelStart.h"

namespace morvalen {

class TunnelTarget;
class UpstreamConnection;

// One accepted client connection: its transport, request decoder, response encoder and handler.
// Lives while an operation is pending on it; completions that may outlive it hold it weakly.
// Every method runs on the connection's own event loop.
//
// One exchange at a time: after a request has been decoded, the decoder waits until the handler
// calls finishExchange(). Reading goes on meanwhile, so a client that gives up is noticed and
// everything held for it is freed.
class ClientConnection : public ClientChannel, private http::RequestPartSink {
public:
    ClientConnection(asio::io_context& loop, std::unique_ptr<ByteStream> stream,
                     std::shared_ptr<ProxyContext> context);
    ~ClientConnection() override;
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Registers the connection, creates its first handler and starts reading.
    void start();

    asio::io_context& loop() override { return loop_; }
    ProxyContext& context() override { return *context_; }
    bool isActive() const override { return !closed_; }
    const asio::ip::tcp::endpoint& localEndpoint() const { return localEndpoint_; }
    const asio::ip::tcp::endpoint& remoteEndpoint() const { return remoteEndpoint_; }
    // Where this connection's records go: to the context's callback, with the program that sent
    // them when that is looked up.
    TransactionCallback transactionRecorder() const override;
    // The lookup of the program behind this connection; null when clients are not looked up.
    const std::shared_ptr<ClientAttribution>& attribution() const override { return attribution_; }
    // Increases with every request head; late completions compare it to know they are stale.
    std::uint64_t exchangeSerial() const override { return exchangeSerial_; }

    // Response parts are encoded and held until flush().
    void writeResponseHead(const http::HttpResponseHead& head, std::string_view requestMethod) override;
    void writeResponseBody(std::string_view bytes) override;
    void writeResponseEnd(const http::HttpHeaders& trailers = {}) override;
    // Bytes that go out as they are (after a protocol switch).
    void writeRaw(std::string_view bytes) override;
    using ClientChannel::flush;
    void flush(std::function<void(bool)> onWritten) override;
    // Forgets parts written since the last flush (a relay that failed before its end).
    void discardUnflushed() override;
    // An interim answer ("100 Continue"), written and flushed at once.
    void writeInterimResponse(int status) override;
    // True when something of the current response has been flushed to the client.
    bool responseStarted() const override { return responseStarted_; }

    // Back-pressure on what goes to the client: bytes waiting to be written, and a one-shot call
    // once they have drained (at once when they already have).
    std::size_t pendingOutputBytes() const;
    bool outputCongested() const override;
    void whenOutputDrains(std::function<void()> resume) override;
    // Back-pressure on what comes from the client (a request body streamed to a slower origin).
    void pauseReading() override;
    void resumeReading() override;

    // The current exchange is answered. The next request is read, or the connection closes once
    // everything written has gone out.
    void finishExchange(bool closeAfterWrite) override;
    void close() override;

    // The current request is held at a breakpoint: stopping the server runs `answer` (a 502 the
    // record keeps) instead of cutting the client off with an empty reply.
    void holdAtBreakpoint(std::function<void()> answer) override;
    // The held request goes on (forwarded or dropped). False when it is no longer held (stopping
    // the server answered it already): the caller leaves it alone then.
    bool releaseFromBreakpoint() override;
    // The server is stopping: a request held at a breakpoint is answered, one forwarded from a
    // breakpoint gets a few seconds to bring its answer, anything else closes at once.
    void stop();

    // The upstream connection of the current or the last exchange (kept for the next request to
    // the same origin); closed with the client connection or when another replaces it.
    void setUpstream(std::shared_ptr<UpstreamConnection> upstream) override;
    std::shared_ptr<UpstreamConnection> upstream() const override { return upstream_; }
    std::shared_ptr<UpstreamConnection> reusableUpstream(const UpstreamTarget& target) override;

    // After a CONNECT has been answered: waits for the client's first bytes inside the tunnel
    // (some may have come with the CONNECT). TLS or HTTP is handed over with what it is; anything
    // else is relayed to the tunnel's target unchanged. A client still silent after a short
    // while (ConnectionTimeouts::silentTunnel) may be waiting for its server to speak first: the
    // target is connected to then, and if it speaks before the client does the tunnel is relayed.
    using TunnelStartHandler = std::function<void(std::string firstBytes, TunnelStart start)>;
    void awaitTunnelStart(std::string alreadyRead, RelayedTunnel tunnel, TunnelStartHandler handler);
    // After a CONNECT has been answered: the tunnel is relayed to its target as bytes at once,
    // never read (a passThrough rule, a pinned app); `why` is the verbose line's reason.
    void relayTunnelNow(std::string alreadyRead, RelayedTunnel tunnel, std::string_view why);
    // From the tunnel's target: it spoke first, or it went (unreachable: it could not be reached
    // at all) before the tunnel was relayed, or it ended its side of a relayed tunnel.
    void onTunnelTargetSpoke();
    void onTunnelTargetLeft(bool unreachable);
    void endTunnelOutput();
    // The connection becomes a TLS server with this context, agreeing by ALPN to `alpn` when the
    // client offers it. Decrypted requests go to handlers made by `makeHandler`: one for the
    // connection over HTTP/1.1, one per stream over HTTP/2. firstBytes are the client's first
    // TLS bytes.
    // `handshakeEnded` (when given) hears how the client's handshake ended.
    using HandshakeEnded = std::function<void(const std::error_code&)>;
    void switchToTls(SSL_CTX* context, std::string firstBytes, StreamHandlerFactory makeHandler,
                     ServerAlpn alpn, HandshakeEnded handshakeEnded = nullptr);
    // The tunnel carries plain HTTP: a new decoder and encoder feed the new handler.
    void switchToPlainTunnel(std::string firstBytes, std::unique_ptr<RequestHandler> handler);
    // The tunnel carries plain HTTP/2 (it began with the preface).
    void switchToPlainHttp2(std::string firstBytes, StreamHandlerFactory makeHandler);
    // The client speaks HTTP/2 on this connection.
    bool speaksHttp2() const { return http2_ != nullptr; }
    // After a 101: from now on bytes go both ways unchanged between the client and the upstream
    // connection, until either side closes.
    void becomePipe() override;

private:
    std::shared_ptr<ClientConnection> selfShared() {
        return std::static_pointer_cast<ClientConnection>(shared_from_this());
    }
    std::weak_ptr<ClientConnection> selfWeak() { return selfShared(); }

    void onRequestHead(http::HttpRequestHead head) override;
    void onRequestBody(std::string_view bytes) override;
    void onRequestEnd(http::HttpHeaders trailers) override;

    void readMore();
    void onRead(const std::error_code& error, std::size_t count);
    void feedDecoder(std::string_view bytes);
    void handleDecodeStatus(http::DecodeStatus status);
    void resumeParsing();
    void rejectMalformedRequest();
    void replaceHandler(std::unique_ptr<RequestHandler> handler);
    void sniffTunnel(std::string_view bytes);
    void connectIfTunnelStillSilent();
    void openTunnelTarget();
    void dropTunnelTarget();
    void relayTunnel(std::string_view why);
    void endTunnelInput();
    void shutdownOutput();
    PipePeer* pipePeer() const;
    void pipeToPeer(std::string_view bytes);
    void writeNext();
    void onWritten(const std::error_code& error);
    void notifyIfDrained();

    // A client is only waited for so long: for a request head once it has begun (or on a new
    // connection), for a TLS handshake, and between requests. An exchange in progress or a pipe
    // has no limit. A new tunnel's silent client is given a short while before its target is
    // connected to.
    enum class Deadline { none, idle, head, handshake, silentTunnel };
    void armDeadline(Deadline deadline);
    void onDeadline(Deadline deadline);

    void startHttp2(StreamHandlerFactory makeHandler, std::string_view firstBytes, bool plainText);
    void onHttp2Input(std::string_view bytes);

    enum class Mode { http, sniffingTunnel, pipe, http2 };

    asio::io_context& loop_;
    std::unique_ptr<ByteStream> stream_;
    std::shared_ptr<ProxyContext> context_;
    std::shared_ptr<ClientAttribution> attribution_;  // null when clients are not looked up
    std::unique_ptr<RequestHandler> handler_;
    std::shared_ptr<UpstreamConnection> upstream_;
    std::shared_ptr<TunnelTarget> tunnelTarget_;  // a tunnel's target, watched or relayed
    std::unique_ptr<Http2ClientSession> http2_;   // once the client speaks HTTP/2
    std::unique_ptr<http::HttpRequestDecoder> decoder_;
    http::HttpResponseEncoder encoder_;
    asio::ip::tcp::endpoint localEndpoint_;
    asio::ip::tcp::endpoint remoteEndpoint_;

    Mode mode_ = Mode::http;
    asio::steady_timer deadlineTimer_;
    Deadline deadline_ = Deadline::none;
    std::function<void()> breakpointStopAnswer_;  // set while a request is held at a breakpoint
    bool forwardedFromBreakpoint_ = false;        // the current exchange was let go by the user
    asio::steady_timer stopGrace_;
    std::unique_ptr<char[]> readBuffer_;
    bool reading_ = false;
    bool readingPaused_ = false;
    std::shared_ptr<ClientConnection> keepAliveWithoutRead_;  // reading paused, or input ended
    bool parsing_ = true;           // false while an exchange is in progress
    std::string heldInput_;         // bytes read while an exchange is in progress
    std::string tunnelStartBytes_;  // bytes read inside a tunnel before its protocol is known
    TunnelStartHandler tunnelStartHandler_;
    std::optional<RelayedTunnel> tunnel_;  // the tunnel being started, should it be relayed
    std::string unflushed_;
    struct PendingWrite {
        std::string bytes;
        std::function<void(bool)> onWritten;
    };
    std::deque<PendingWrite> writeQueue_;
    std::size_t queuedBytes_ = 0;
    std::function<void()> drainWaiter_;
    bool upgrading_ = false;        // a CONNECT was read: the transport is about to change
    bool writing_ = false;
    bool closeAfterWrite_ = false;
    bool shutdownAfterWrite_ = false;  // a relayed tunnel's target ended its side
    bool inputEnded_ = false;          // the client ended its side of a relayed tunnel
    bool closed_ = false;
    bool responseStarted_ = false;
    std::uint64_t exchangeSerial_ = 0;
    std::uint64_t registryToken_ = 0;
};

}  // namespace morvalen
