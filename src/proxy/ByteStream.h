#pragma once

#include <cstddef>
#include <functional>
#include <system_error>

#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>

namespace morvalen {

// The transport under a connection: plain TCP now, TLS after a CONNECT is intercepted.
// All calls happen on the connection's event loop.
class ByteStream {
public:
    using IoHandler = std::function<void(const std::error_code&, std::size_t)>;

    virtual ~ByteStream() = default;
    virtual void asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
    // Completes when the whole buffer was written or an error occurred.
    virtual void asyncWrite(asio::const_buffer buffer, IoHandler handler) = 0;
    // Closes at once; pending operations complete with operation_aborted.
    virtual void close() = 0;
    virtual asio::ip::tcp::socket& socket() = 0;
};

}  // namespace morvalen
