#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "platform/http/HttpDecoder.h"
#include "platform/http/HttpEncoder.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ByteStream.h"
#include "proxy/ResponseHandler.h"

namespace morvalen {

// Where an upstream connection goes.
struct UpstreamTarget {
    std::string host;                          // name or address connected to
    std::uint16_t port = 80;
    std::shared_ptr<asio::ssl::context> tls;   // null for plain HTTP
    std::string serverName;                    // TLS name sent and verified; host when empty
    asio::ip::tcp::endpoint proxyListening;    // a target resolving here is the proxy itself
};

// One connection to an origin server for one exchange: resolve, connect, send the request as its
// parts arrive, decode the response into its ResponseHandler, close. After a 101 it carries bytes
// both ways unchanged. Lives on the client connection's event loop; the client connection holds
// it and closes it when the client goes.
class UpstreamConnection : public std::enable_shared_from_this<UpstreamConnection> {
public:
    UpstreamConnection(asio::io_context& loop, std::unique_ptr<ResponseHandler> handler);
    ~UpstreamConnection();
    UpstreamConnection(const UpstreamConnection&) = delete;
    UpstreamConnection& operator=(const UpstreamConnection&) = delete;

    // Connects and sends the head; body parts may follow at once (they wait for the connection).
    void start(UpstreamTarget target, const http::HttpRequestHead& head);
    void sendBody(std::string_view bytes);
    void sendBody(std::string&& bytes);  // taken over without a copy where the framing allows
    void sendEnd(const http::HttpHeaders& trailers = {});
    // Bytes that go out as they are (after a protocol switch).
    void sendRaw(std::string_view bytes);

    // Back-pressure on what goes to the origin.
    std::size_t pendingOutputBytes() const { return queuedBytes_; }
    bool outputCongested() const;
    void whenOutputDrains(std::function<void()> resume);

    void close();
    ResponseHandler& responseHandler() { return *handler_; }

private:
    void onResolved(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
    void onConnected(const std::error_code& error);
    void onReady();
    void queue(std::string bytes);
    void writeNext();
    void onWritten(const std::error_code& error);
    void readMore();
    void onRead(const std::error_code& error, std::size_t count);
    void continueReading();
    void handleStatus(http::DecodeStatus status);
    void startPipe();
    void fail(UpstreamFailure failure);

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
    bool ready_ = false;     // connected (and TLS established)
    bool writing_ = false;
    bool reading_ = false;
    bool piping_ = false;
    bool closed_ = false;
};

}  // namespace morvalen
