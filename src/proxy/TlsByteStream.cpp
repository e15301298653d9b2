#include "proxy/TlsByteStream.h"

#include <asio/ip/address.hpp>
#include <asio/ssl/error.hpp>
#include <asio/write.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "proxy/UpstreamTlsSessions.h"

namespace morvalen {

TlsByteStream::TlsByteStream(asio::ip::tcp::socket socket, asio::ssl::context& context)
    : stream_(std::move(socket), context) {}

void TlsByteStream::asyncServerHandshake(std::string alreadyRead, HandshakeHandler handler) {
    alreadyRead_ = std::move(alreadyRead);
    stream_.async_handshake(asio::ssl::stream_base::server, asio::buffer(alreadyRead_),
                            [this, handler = std::move(handler)](const std::error_code& error,
                                                                 std::size_t) {
                                alreadyRead_.clear();
                                handler(error);
                            });
}

void TlsByteStream::asyncClientHandshake(const std::string& host, const std::string& origin,
                                         HandshakeHandler handler) {
    SSL* ssl = stream_.native_handle();
    std::error_code parseError;
    asio::ip::make_address(host, parseError);
    const bool ipLiteral = !parseError;
    if (ipLiteral) {
        // Server names are host names only; an address is checked as an address.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        // The library's macro for this casts in C style; the call it stands for is spelled out.
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
        SSL_set1_host(ssl, host.c_str());
        // Names come from subjectAltName only, as browsers read them.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    }
    resumeUpstreamSession(ssl, origin);
    stream_.async_handshake(asio::ssl::stream_base::client, std::move(handler));
}

void TlsByteStream::offerProtocols(std::initializer_list<std::string_view> protocols) {
    std::string wire;
    for (std::string_view protocol : protocols) {
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    SSL_set_alpn_protos(stream_.native_handle(), reinterpret_cast<const unsigned char*>(wire.data()),
                        static_cast<unsigned int>(wire.size()));
}

std::string_view TlsByteStream::agreedProtocol() {
    const unsigned char* data = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(stream_.native_handle(), &data, &length);
    if (data == nullptr) return {};
    return {reinterpret_cast<const char*>(data), length};
}

void TlsByteStream::asyncReadSome(asio::mutable_buffer buffer, IoHandler handler) {
    stream_.async_read_some(buffer, std::move(handler));
}

void TlsByteStream::asyncWrite(asio::const_buffer buffer, IoHandler handler) {
    asio::async_write(stream_, buffer, std::move(handler));
}

void TlsByteStream::close() {
    auto& socket = stream_.next_layer();
    if (!socket.is_open()) return;
    // Closing without close_notify would make OpenSSL drop the session as if the connection had
    // been cut by an attacker; a close of our own keeps it resumable. (Fatal errors drop it anyway.)
    SSL* ssl = stream_.native_handle();
    if (SSL_is_init_finished(ssl)) SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_SENT_SHUTDOWN);
    std::error_code ignored;  // closing an already-reset socket has nothing left to report
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

std::string TlsByteStream::describeFailure(const std::error_code& error) {
    const long verifyResult = SSL_get_verify_result(stream_.native_handle());
    if (verifyResult != X509_V_OK) {
        return std::string("upstream certificate not trusted: ") +
               X509_verify_cert_error_string(verifyResult);
    }
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        return "the server closed the connection during the handshake";
    }
    return error.message();
}

asio::ssl::context wrapSharedContext(SSL_CTX* shared) {
    SSL_CTX_up_ref(shared);
    return asio::ssl::context(shared);
}

}  // namespace morvalen
