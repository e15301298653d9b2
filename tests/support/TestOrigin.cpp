#include "support/TestOrigin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/BrokenPipes.h"

namespace morvalen::test {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One accepted connection, plain or TLS.
struct Channel {
    int fd;
    SSL* ssl = nullptr;
    ~Channel() {
        if (ssl) SSL_free(ssl);
    }
};

// Reads more bytes into buffer; false on close or error.
bool readMore(Channel& channel, std::string& buffer) {
    char chunk[16384];
    const int n = channel.ssl ? SSL_read(channel.ssl, chunk, sizeof chunk)
                              : static_cast<int>(::recv(channel.fd, chunk, sizeof chunk, 0));
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

void writeAll(Channel& channel, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = channel.ssl
                          ? SSL_write(channel.ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                          : static_cast<int>(::send(channel.fd, bytes.data() + sent,
                                                    bytes.size() - sent, MSG_NOSIGNAL));
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Parses one request from the front of buffer (reading more as needed). False when the
// connection ended first.
bool readRequest(Channel& fd, std::string& buffer, OriginRequest& request) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!readMore(fd, buffer)) return false;
    }
    request.head = buffer.substr(0, headEnd);
    request.requestLine = request.head.substr(0, request.head.find("\r\n"));
    std::size_t consumed = headEnd + 4;
    const std::string te = lower(request.header("Transfer-Encoding"));
    if (te.find("chunked") != std::string::npos) {
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = buffer.find("\r\n", consumed)) == std::string::npos) {
                if (!readMore(fd, buffer)) return false;
            }
            const std::size_t size = std::stoul(buffer.substr(consumed, lineEnd - consumed), nullptr, 16);
            consumed = lineEnd + 2;
            if (size == 0) {
                std::size_t trailerEnd;
                while ((trailerEnd = buffer.find("\r\n", consumed)) == std::string::npos) {
                    if (!readMore(fd, buffer)) return false;
                }
                // Trailer lines until an empty one.
                while (trailerEnd != consumed) {
                    consumed = trailerEnd + 2;
                    while ((trailerEnd = buffer.find("\r\n", consumed)) == std::string::npos) {
                        if (!readMore(fd, buffer)) return false;
                    }
                }
                consumed += 2;
                break;
            }
            while (buffer.size() < consumed + size + 2) {
                if (!readMore(fd, buffer)) return false;
            }
            request.body += buffer.substr(consumed, size);
            consumed += size + 2;
        }
    } else {
        const std::string length = request.header("Content-Length");
        const std::size_t size = length.empty() ? 0 : std::stoul(length);
        while (buffer.size() < consumed + size) {
            if (!readMore(fd, buffer)) return false;
        }
        request.body = buffer.substr(consumed, size);
        consumed += size;
    }
    request.raw = buffer.substr(0, consumed);
    buffer.erase(0, consumed);
    return true;
}

}  // namespace

std::string OriginRequest::header(const std::string& name) const {
    const std::string wanted = lower(name) + ":";
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (lower(line).rfind(wanted, 0) == 0) {
            std::string value = line.substr(wanted.size());
            const auto first = value.find_first_not_of(" \t");
            return first == std::string::npos ? "" : value.substr(first);
        }
        pos = end;
    }
    return "";
}

TestOrigin::TestOrigin(Responder responder) : responder_(std::move(responder)) { listen(); }

TestOrigin::TestOrigin(Responder responder, const std::string& certificateFile,
                       const std::string& keyFile)
    : responder_(std::move(responder)) {
    ignoreBrokenPipes();  // SSL_write goes through write(2)
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(context);
        throw std::runtime_error("test origin cannot load " + certificateFile);
    }
    tlsContext_ = context;
    listen();
}

void TestOrigin::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 512) != 0) {
        throw std::runtime_error("test origin cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestOrigin::~TestOrigin() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    if (tlsContext_) SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::string TestOrigin::url(const std::string& path) const {
    return std::string(tlsContext_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<OriginRequest> TestOrigin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool TestOrigin::waitForRequests(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

bool TestOrigin::waitForPeerClosed(std::size_t count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return peerClosed_.load() >= count; });
}

OriginReply TestOrigin::text(int status, const std::string& body,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return OriginReply{bytes};
}

void TestOrigin::acceptLoop() {
    for (;;) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) return;  // shut down
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++connections_;
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestOrigin::serve(int fd) {
    std::string buffer;
    bool peerClosed = false;
    Channel channel{fd};
    if (tlsContext_) {
        channel.ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
        SSL_set_fd(channel.ssl, fd);
        if (SSL_accept(channel.ssl) != 1) {
            std::lock_guard lock(mutex_);
            openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
            ::close(fd);
            return;
        }
        if (SSL_session_reused(channel.ssl)) ++resumedSessions_;
    }
    for (;;) {
        OriginRequest request;
        if (!readRequest(channel, buffer, request)) {
            peerClosed = !stopping_;
            break;
        }
        const OriginReply reply = responder_(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
        writeAll(channel, reply.bytes);
        if (reply.hangAfter) {
            // Say nothing more; wait until the peer goes away.
            std::string ignored;
            while (readMore(channel, ignored)) ignored.clear();
            peerClosed = !stopping_;
            break;
        }
        if (reply.resetAfter) {
            // A zero linger time turns the close below into a reset.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
        if (reply.closeAfter) break;
    }
    {
        std::lock_guard lock(mutex_);
        if (peerClosed) ++peerClosed_;
        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
        ::close(fd);
    }
    changed_.notify_all();
}

}  // namespace morvalen::test
