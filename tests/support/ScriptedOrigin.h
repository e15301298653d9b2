#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "support/ByteChannel.h"

namespace morvalen::test {

// An origin whose every accepted connection is driven by a function the test gives, on a thread
// of its own: for streams, upgrades and slow peers that a request/reply origin cannot express.
class ScriptedOrigin {
public:
    using Script = std::function<void(ByteChannel&)>;

    struct Options {
        std::string address = "127.0.0.1";  // or "::1"
        std::string certificateFile;         // with keyFile: the origin speaks TLS
        std::string keyFile;
        int timeoutMs = 10000;                // for every read and write of a connection
    };

    explicit ScriptedOrigin(Script script) : ScriptedOrigin(std::move(script), Options{}) {}
    ScriptedOrigin(Script script, Options options);
    // Ends every connection still open, then waits for their scripts to return.
    ~ScriptedOrigin();
    ScriptedOrigin(const ScriptedOrigin&) = delete;
    ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t connectionCount() const { return connections_.load(); }

private:
    void acceptLoop();

    Script script_;
    Options options_;
    std::shared_ptr<SSL_CTX> tls_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<int> openFds_;
    std::vector<std::thread> workers_;
    std::thread acceptThread_;
};

}  // namespace morvalen::test
