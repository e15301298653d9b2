#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvalen::test {

// One request as the origin received it, with the exact bytes that arrived.
struct OriginRequest {
    std::string raw;         // head and body bytes as received
    std::string requestLine;
    std::string head;        // request line and header lines, without the blank line
    std::string body;        // de-chunked when chunked
    std::string header(const std::string& name) const;  // first value, case-insensitive name
};

// What the origin does with a request.
struct OriginReply {
    std::string bytes;        // written as they are
    bool closeAfter = false;  // close the connection after writing
    bool hangAfter = false;   // write the bytes, then keep the connection open and say nothing
    bool resetAfter = false;  // write the bytes, then abort the connection (RST, not FIN)
};

// A scripted HTTP/1.1 origin on 127.0.0.1 with its own threads, for tests. It parses requests
// with its own small reader (independent of the proxy's codec) and records every one.
class TestOrigin {
public:
    using Responder = std::function<OriginReply(const OriginRequest&)>;

    explicit TestOrigin(Responder responder);
    // An origin speaking TLS with this certificate chain and key (PEM files).
    TestOrigin(Responder responder, const std::string& certificateFile, const std::string& keyFile);
    ~TestOrigin();
    TestOrigin(const TestOrigin&) = delete;
    TestOrigin& operator=(const TestOrigin&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;  // http:// or https://, 127.0.0.1
    std::vector<OriginRequest> requests() const;
    std::size_t connectionCount() const { return connections_.load(); }
    // TLS connections whose handshake resumed an earlier session.
    std::size_t resumedSessionCount() const { return resumedSessions_.load(); }
    // Connections whose socket was closed by the peer (the proxy) while the origin held them.
    std::size_t peerClosedCount() const { return peerClosed_.load(); }
    // Waits until `count` requests arrived or the time-out passed.
    bool waitForRequests(std::size_t count, int timeoutMs = 10000) const;
    bool waitForPeerClosed(std::size_t count, int timeoutMs = 10000) const;

    // A complete response with a Content-Length.
    static OriginReply text(int status, const std::string& body,
                            const std::vector<std::pair<std::string, std::string>>& headers = {});

private:
    void acceptLoop();
    void serve(int fd);

    void listen();

    Responder responder_;
    void* tlsContext_ = nullptr;  // SSL_CTX*, owned
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<OriginRequest> requests_;
    std::vector<int> openFds_;
    std::vector<std::thread> workers_;
    std::atomic<std::size_t> connections_{0};
    std::atomic<std::size_t> peerClosed_{0};
    std::atomic<std::size_t> resumedSessions_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace morvalen::test
