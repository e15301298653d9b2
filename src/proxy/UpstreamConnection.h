#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "platform/http/HttpDecoder.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ByteStream.h"
#include "proxy/ResponseHandler.h"

namespace morvalen {

// One connection to an origin server for exactly one request: resolve, connect, write the
// request, decode the response into its ResponseHandler, close. Lives on the client
// connection's event loop; the client connection holds it and closes it when the client goes.
class UpstreamConnection : public std::enable_shared_from_this<UpstreamConnection> {
public:
    UpstreamConnection(asio::io_context& loop, std::unique_ptr<ResponseHandler> handler);
    ~UpstreamConnection();
    UpstreamConnection(const UpstreamConnection&) = delete;
    UpstreamConnection& operator=(const UpstreamConnection&) = delete;

    // tls: the client context for an origin reached over TLS; null for plain HTTP.
    void start(const std::string& host, std::uint16_t port,
               std::shared_ptr<asio::ssl::context> tls, http::HttpRequestHead head,
               std::string body);
    void close();
    ResponseHandler& responseHandler() { return *handler_; }

private:
    void onResolved(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
    void onConnected(const std::error_code& error);
    void sendRequest();
    void onWritten(const std::error_code& error);
    void readMore();
    void onRead(const std::error_code& error, std::size_t count);
    void handleStatus(http::DecodeStatus status);
    void fail(const std::string& reason);

    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::unique_ptr<ByteStream> stream_;
    std::unique_ptr<ResponseHandler> handler_;
    http::HttpResponseDecoder decoder_;
    std::string host_;
    std::shared_ptr<asio::ssl::context> tls_;
    std::string outgoing_;
    std::unique_ptr<char[]> readBuffer_;
    bool closed_ = false;
};

}  // namespace morvalen
