#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "proxy/ProxyServer.h"
#include "proxy/Transaction.h"

namespace morvalen::test {

// Collects transactions delivered from the proxy's event-loop threads.
class TransactionCollector {
public:
    void add(Transaction transaction);
    std::vector<Transaction> all() const;
    // Waits until at least count transactions arrived or the time-out passed.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<Transaction> transactions_;
};

// The real proxy on an ephemeral loopback port, with two event loops.
class RunningProxy {
public:
    explicit RunningProxy(std::shared_ptr<CaptureHooks> hooks = nullptr,
                          TlsContextProvider tlsProvider = nullptr,
                          ConnectionTimeouts timeouts = {},
                          UpstreamTimeouts upstreamTimeouts = {});
    ~RunningProxy();

    std::uint16_t port() const { return server_.port(); }
    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
    TransactionCollector& transactions() { return collector_; }
    ProxyServer& server() { return server_; }
    // The rules in force (none at first); a replacement acts on the next exchange.
    RulesInForce& rules() { return *rules_; }

private:
    TransactionCollector collector_;
    std::shared_ptr<RulesInForce> rules_ = std::make_shared<RulesInForce>();
    ProxyServer server_;
};

}  // namespace morvalen::test
