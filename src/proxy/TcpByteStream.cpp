#include "proxy/TcpByteStream.h"

#include <asio/write.hpp>

namespace morvalen {

void TcpByteStream::asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) {
    socket_.async_read_some(buffer, std::move(handler));
}

void TcpByteStream::asyncWrite(asio::const_buffer buffer, IoHandler handler) {
    asio::async_write(socket_, buffer, std::move(handler));
}

void TcpByteStream::close() {
    if (!socket_.is_open()) return;
    std::error_code ignored;  // closing an already-reset socket has nothing left to report
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

}  // namespace morvalen
