#pragma once

#include "proxy/ByteStream.h"

namespace morvalen {

class TcpByteStream final : public ByteStream {
public:
    explicit TcpByteStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    ~TcpByteStream() override { close(); }

    void asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncWrite(asio::const_buffer buffer, IoHandler handler) override;
    void close() override;
    asio::ip::tcp::socket& socket() override { return socket_; }

private:
    asio::ip::tcp::socket socket_;
};

}  // namespace morvalen
