#include "support/ByteChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace morvalen::test {

namespace {

void applyTimeouts(int fd, int timeoutMs) {
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::string openSslError() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "no OpenSSL error queued";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool isAddress(const std::string& name) {
    in6_addr scratch{};
    return ::inet_pton(AF_INET, name.c_str(), &scratch) == 1 ||
           ::inet_pton(AF_INET6, name.c_str(), &scratch) == 1;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

ByteChannel::ByteChannel(int fd, int timeoutMs) : fd_(fd) {
    if (fd_ >= 0) applyTimeouts(fd_, timeoutMs);
}

ByteChannel::ByteChannel(ByteChannel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      clientContext_(std::exchange(other.clientContext_, nullptr)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      buffer_(std::move(other.buffer_)),
      peerClosed_(other.peerClosed_) {}

ByteChannel::~ByteChannel() {
    if (ssl_) SSL_free(ssl_);
    if (clientContext_) SSL_CTX_free(clientContext_);
    if (fd_ >= 0) ::close(fd_);
}

ByteChannel ByteChannel::connectTo(const std::string& address, std::uint16_t port, int timeoutMs) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        return ByteChannel(-1);
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        fd = -1;
    }
    return ByteChannel(fd, timeoutMs);
}

bool ByteChannel::startClientTls(const std::string& serverName, const std::string& verifiedName,
                                 const std::string& caFile, std::string* error) {
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (fd_ < 0 || ssl_) return fail("not a plain connected channel");
    clientContext_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(clientContext_, SSL_VERIFY_PEER, nullptr);
    // A peer that closes the socket without close_notify has still closed.
    SSL_CTX_set_options(clientContext_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_load_verify_locations(clientContext_, caFile.c_str(), nullptr) != 1) {
        return fail("cannot load " + caFile + ": " + openSslError());
    }
    ssl_ = SSL_new(clientContext_);
    SSL_set_fd(ssl_, fd_);
    if (!serverName.empty()) SSL_set_tlsext_host_name(ssl_, serverName.c_str());
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl_);
    if (isAddress(verifiedName)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, verifiedName.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(parameters, verifiedName.c_str(), 0);
    }
    if (SSL_connect(ssl_) != 1) {
        const long verdict = SSL_get_verify_result(ssl_);
        return fail(verdict != X509_V_OK ? X509_verify_cert_error_string(verdict) : openSslError());
    }
    return true;
}

bool ByteChannel::startServerTls(SSL_CTX* context) {
    if (fd_ < 0 || ssl_) return false;
    ssl_ = SSL_new(context);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
}

bool ByteChannel::send(std::string_view bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const std::size_t left = bytes.size() - sent;
        const ssize_t n =
            ssl_ ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(std::min<std::size_t>(left, 1 << 20)))
                 : ::send(fd_, bytes.data() + sent, left, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

bool ByteChannel::fill() {
    if (fd_ < 0) return false;
    char chunk[65536];
    const ssize_t n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    const bool timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (ssl_) {
        const int reason = SSL_get_error(ssl_, static_cast<int>(n));
        peerClosed_ = reason == SSL_ERROR_ZERO_RETURN || (reason == SSL_ERROR_SYSCALL && !timedOut);
    } else {
        peerClosed_ = !timedOut;
    }
    return false;
}

std::optional<std::string> ByteChannel::readUntil(std::string_view delimiter) {
    std::size_t found;
    while ((found = buffer_.find(delimiter)) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    std::string taken = buffer_.substr(0, found + delimiter.size());
    buffer_.erase(0, found + delimiter.size());
    return taken;
}

std::optional<std::string> ByteChannel::readExact(std::size_t count) {
    while (buffer_.size() < count) {
        if (!fill()) return std::nullopt;
    }
    std::string taken = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return taken;
}

std::string ByteChannel::readSome(std::size_t limit) {
    if (buffer_.empty()) fill();
    const std::size_t count = std::min(limit, buffer_.size());
    std::string taken = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return taken;
}

std::optional<std::string> ByteChannel::readResponseWithLength(bool headRequest) {
    auto head = readUntil("\r\n\r\n");
    if (!head) return std::nullopt;
    const int status = head->rfind("HTTP/", 0) == 0 ? std::atoi(head->c_str() + head->find(' ') + 1) : 0;
    const std::string length = headerIn(*head, "Content-Length");
    if (headRequest || status == 204 || status == 304 || (status >= 100 && status < 200) ||
        length.empty()) {
        return head;
    }
    auto body = readExact(std::stoul(length));
    if (!body) return std::nullopt;
    return *head + *body;
}

bool ByteChannel::readUntilClosed(std::string* received) {
    while (fill()) {
    }
    if (received) *received = std::exchange(buffer_, {});
    return peerClosed_;
}

void ByteChannel::shutdownWrite() {
    if (fd_ < 0) return;
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
}

std::string headerIn(std::string_view head, std::string_view name) {
    const std::string lowered = lower(head);
    const std::string wanted = "\r\n" + lower(name) + ":";
    const auto pos = lowered.find(wanted);
    if (pos == std::string::npos) return "";
    const auto start = pos + wanted.size();
    const auto end = head.find("\r\n", start);
    std::string value(head.substr(start, end - start));
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first, last - first + 1);
}

ByteChannel openTunnel(std::uint16_t proxyPort, const std::string& target, std::string* answer) {
    ByteChannel channel = ByteChannel::connectTo("127.0.0.1", proxyPort);
    channel.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    const auto head = channel.readUntil("\r\n\r\n");
    if (answer) *answer = head.value_or("");
    return channel;
}

}  // namespace morvalen::test
