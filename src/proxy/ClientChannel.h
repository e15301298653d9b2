#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <asio/io_context.hpp>

#include "platform/http/HttpTypes.h"
#include "proxy/CaptureHooks.h"

namespace morvalen {

struct ProxyContext;
struct UpstreamTarget;
class ClientAttribution;
class Http2OriginSession;
class Http2OriginStream;
class UpstreamConnection;

// Where one exchange's answer goes and where its request body comes from: an HTTP/1 client
// connection (one exchange after another) or one stream of an HTTP/2 client connection. The
// request stages, the proxy's own answers and the response relay speak only to this.
// Every method runs on the channel's event loop.
class ClientChannel : public std::enable_shared_from_this<ClientChannel> {
public:
    virtual ~ClientChannel() = default;

    virtual asio::io_context& loop() = 0;
    virtual ProxyContext& context() = 0;
    virtual bool isActive() const = 0;
    // Increases with every request head; late completions compare it to know they are stale.
    virtual std::uint64_t exchangeSerial() const = 0;
    // Where this channel's records go: to the context's callback, with the program that sent
    // them when that is looked up.
    virtual TransactionCallback transactionRecorder() const = 0;
    // The lookup of the program behind the client's connection; null when clients are not looked up.
    virtual const std::shared_ptr<ClientAttribution>& attribution() const = 0;
    // "HTTP/1.1" or "HTTP/2": what the client speaks on this channel, for the record.
    virtual std::string_view clientProtocol() const { return "HTTP/1.1"; }

    // Response parts are encoded and held until flush().
    virtual void writeResponseHead(const http::HttpResponseHead& head,
                                   std::string_view requestMethod) = 0;
    virtual void writeResponseBody(std::string_view bytes) = 0;
    virtual void writeResponseEnd(const http::HttpHeaders& trailers = {}) = 0;
    // Bytes that go out as they are (after a protocol switch).
    virtual void writeRaw(std::string_view bytes) = 0;
    void flush() { flush(nullptr); }
    // Flushes and calls back once everything written so far has gone out (false on failure).
    virtual void flush(std::function<void(bool)> onWritten) = 0;
    // Forgets parts written since the last flush (a relay that failed before its end).
    virtual void discardUnflushed() = 0;
    // An interim answer ("100 Continue"), written and flushed at once.
    virtual void writeInterimResponse(int status) = 0;
    // True when something of the current response has been flushed to the client.
    virtual bool responseStarted() const = 0;

    // Back-pressure on what goes to the client: a one-shot call once it has drained (at once
    // when it already has).
    virtual bool outputCongested() const = 0;
    virtual void whenOutputDrains(std::function<void()> resume) = 0;
    // Back-pressure on what comes from the client (a request body streamed to a slower origin).
    virtual void pauseReading() = 0;
    virtual void resumeReading() = 0;

    // The current exchange is answered: the next one may begin, or the channel closes once
    // everything written has gone out.
    virtual void finishExchange(bool closeAfterWrite) = 0;
    // Ends the channel at once: for a stream, the stream is reset and its connection goes on.
    virtual void close() = 0;

    // The current request (or response) is held at a breakpoint: stopping the server runs
    // `answer` instead of cutting the client off.
    virtual void holdAtBreakpoint(std::function<void()> answer) = 0;
    // False when it is no longer held (stopping the server answered it already).
    virtual bool releaseFromBreakpoint() = 0;

    // The upstream connection of the current or the last exchange.
    virtual void setUpstream(std::shared_ptr<UpstreamConnection> upstream) = 0;
    virtual std::shared_ptr<UpstreamConnection> upstream() const = 0;
    // A connection kept from an earlier exchange that can carry a request to `target`, if any.
    virtual std::shared_ptr<UpstreamConnection> reusableUpstream(const UpstreamTarget& target) = 0;
    // The HTTP/2 connection to `target` this exchange goes over: only a client speaking HTTP/2
    // has one, and only to an origin that agreed to it. The stream ends with the channel.
    virtual std::shared_ptr<Http2OriginSession> http2Origin(const UpstreamTarget& /*target*/) {
        return nullptr;
    }
    virtual void setOriginStream(std::shared_ptr<Http2OriginStream> /*stream*/) {}
    // After a 101: bytes go both ways unchanged between the client and the upstream connection.
    virtual void becomePipe() = 0;
};

}  // namespace morvalen
