#include "support/ScriptedOrigin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace morvalen::test {

ScriptedOrigin::ScriptedOrigin(Script script, Options options)
    : script_(std::move(script)), options_(std::move(options)) {
    if (!options_.certificateFile.empty()) {
        tls_.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
        if (SSL_CTX_use_certificate_chain_file(tls_.get(), options_.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_.get(), options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the origin certificate " + options_.certificateFile);
        }
    }
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, options_.address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, options_.address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof *v6;
    } else {
        throw std::runtime_error("not an address: " + options_.address);
    }
    listenFd_ = ::socket(storage.ss_family, SOCK_STREAM, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        throw std::runtime_error("the scripted origin cannot listen on " + options_.address);
    }
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedOrigin::~ScriptedOrigin() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Wakes scripts blocked on a peer that never answers; each channel closes its own socket.
        for (const int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

void ScriptedOrigin::acceptLoop() {
    for (;;) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_ || errno != EINTR) return;
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            ByteChannel channel(fd, options_.timeoutMs);
            if (!tls_ || channel.startServerTls(tls_.get())) script_(channel);
            std::lock_guard forget(mutex_);
            std::erase(openFds_, fd);
        });
    }
}

}  // namespace morvalen::test
