#pragma once

#include <memory>
#include <string>

#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>

#include "proxy/ByteStream.h"

namespace morvalen {

// TLS over a TCP socket, either side. The handshake must finish before reads and writes start.
class TlsByteStream final : public ByteStream {
public:
    using HandshakeHandler = std::function<void(const std::error_code&)>;

    TlsByteStream(asio::ip::tcp::socket socket, asio::ssl::context& context);
    ~TlsByteStream() override { close(); }

    // Server side; `alreadyRead` holds bytes of the client's first flight read before the switch.
    void asyncServerHandshake(std::string alreadyRead, HandshakeHandler handler);
    // Client side: sends the server name (not for an IP literal) and checks the certificate
    // against it. A session kept for `origin` is resumed when the context keeps sessions.
    void asyncClientHandshake(const std::string& host, const std::string& origin,
                              HandshakeHandler handler);
    // Client side, before the handshake: the protocols offered by ALPN, in order of preference.
    void offerProtocols(std::initializer_list<std::string_view> protocols);
    // After the handshake: the protocol both sides agreed to ("h2", "http/1.1"), or empty.
    std::string_view agreedProtocol();
    SSL* native() { return stream_.native_handle(); }

    void asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) override;
    void asyncWrite(asio::const_buffer buffer, IoHandler handler) override;
    void close() override;
    asio::ip::tcp::socket& socket() override { return stream_.next_layer(); }
    // Why a handshake failed, naming a certificate problem when there was one.
    std::string describeFailure(const std::error_code& error);

private:
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string alreadyRead_;
};

// Asio owns the SSL_CTX handed to its context, so a shared one is referenced once more first.
asio::ssl::context wrapSharedContext(SSL_CTX* shared);

}  // namespace morvalen
