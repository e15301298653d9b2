#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace morvalen::test {

// One connected socket, plain or TLS, for tests that drive a conversation byte by byte. Every
// blocking call gives up after the time-out, so a test never hangs on a silent peer.
class ByteChannel {
public:
    // Takes ownership of a connected socket.
    explicit ByteChannel(int fd, int timeoutMs = 10000);
    ~ByteChannel();
    ByteChannel(const ByteChannel&) = delete;
    ByteChannel& operator=(const ByteChannel&) = delete;

    // Connects to address ("127.0.0.1", "::1") and port; connected() says whether it worked.
    static ByteChannel connectTo(const std::string& address, std::uint16_t port, int timeoutMs = 10000);
    ByteChannel(ByteChannel&& other) noexcept;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Client side: handshake offering `serverName` as SNI (none when empty) and verifying the
    // peer against the CA file for `verifiedName` (a DNS name or an address). On failure returns
    // false with the reason in `error`.
    bool startClientTls(const std::string& serverName, const std::string& verifiedName,
                        const std::string& caFile, std::string* error = nullptr);
    // Server side: handshake presenting the context's certificate.
    bool startServerTls(SSL_CTX* context);
    bool secure() const { return ssl_ != nullptr; }

    // Writes every byte; false when the peer is gone or the time-out passed.
    bool send(std::string_view bytes);
    // Everything up to and including `delimiter`; bytes after it stay buffered for the next read.
    std::optional<std::string> readUntil(std::string_view delimiter);
    std::optional<std::string> readExact(std::size_t count);
    // Whatever arrives next (buffered bytes first), at most `limit` bytes; empty at end of stream.
    std::string readSome(std::size_t limit = 65536);
    // One HTTP response: the head, then a Content-Length body (none for HEAD, 1xx, 204, 304).
    std::optional<std::string> readResponseWithLength(bool headRequest = false);
    // Reads until the peer closes (or the time-out passes); true when it closed.
    bool readUntilClosed(std::string* received = nullptr);
    void shutdownWrite();

private:
    bool fill();

    int fd_ = -1;
    SSL_CTX* clientContext_ = nullptr;  // owned, client side only
    SSL* ssl_ = nullptr;                 // owned
    std::string buffer_;
    bool peerClosed_ = false;  // the last read ended at the peer's close (or reset), not a time-out
};

// The value of a header in a response or request head (first one, case-insensitive name).
std::string headerIn(std::string_view head, std::string_view name);

// Sends "CONNECT target" on a fresh connection to the proxy and reads the answer head. The
// channel is returned with the proxy's answer in `answer` (empty when none came).
ByteChannel openTunnel(std::uint16_t proxyPort, const std::string& target, std::string* answer);

}  // namespace morvalen::test
