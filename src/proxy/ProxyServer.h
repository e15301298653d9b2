#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "platform/EventLoopGroup.h"
#include "proxy/CaptureHooks.h"
#include "proxy/ProxyContext.h"

namespace morvalen {

// The listening side of the proxy. One instance per run: created, started, stopped, discarded.
class ProxyServer {
public:
    static constexpr std::uint16_t defaultPort = 8888;
    static constexpr int acceptBacklog = 256;

    // port 0 binds an ephemeral port (tests and benchmarks); threadCount 0 means one per core.
    ProxyServer(std::string host, std::uint16_t port = defaultPort, std::size_t threadCount = 0);
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    // Both must be set before start().
    void setOnTransaction(TransactionCallback callback) { onTransaction_ = std::move(callback); }
    void setHooks(std::shared_ptr<CaptureHooks> hooks) { hooks_ = std::move(hooks); }
    // Leaf certificates for intercepted tunnels; without one, CONNECT is answered with 502.
    void setTlsContextProvider(TlsContextProvider provider) { tlsProvider_ = std::move(provider); }
    // The root certificate served at /ca-cert.pem to devices that browse to the proxy itself.
    void setRootCertificateProvider(RootCertificateProvider provider) {
        rootProvider_ = std::move(provider);
    }

    // Records name the program that sent them (ClientAttributor); off unless asked for.
    void setClientAttribution(bool enabled) { attributeClients_ = enabled; }
    void setTimeouts(ConnectionTimeouts timeouts) { timeouts_ = timeouts; }
    // The rules in force, shared with whoever reloads them; none: traffic passes unchanged.
    void setRules(std::shared_ptr<RulesInForce> rules) { rules_ = std::move(rules); }
    // Whether tunnels of apps that refused the certificate twice are relayed undecrypted.
    void setPassThroughPinnedApps(bool enabled) { passThroughPinnedApps_ = enabled; }
    void setUpstreamTimeouts(UpstreamTimeouts timeouts) { upstreamTimeouts_ = timeouts; }

    // Binds and starts accepting. The bind error goes to the caller; nothing is logged then.
    std::error_code start();
    // Closes the listener and every connection, then shuts the event loops down.
    std::error_code stop();

    const std::string& host() const { return host_; }
    // The bound port (the ephemeral one when 0 was asked for), or the requested one before start.
    std::uint16_t port() const { return port_; }
    bool isRunning() const { return acceptor_.has_value(); }

private:
    void acceptNext();
    void pauseAccepting();
    void resumeAccepting();

    std::string host_;
    std::uint16_t port_;
    EventLoopGroup group_;
    TransactionCallback onTransaction_;
    bool attributeClients_ = false;
    std::shared_ptr<CaptureHooks> hooks_ = std::make_shared<CaptureHooks>();
    TlsContextProvider tlsProvider_;
    RootCertificateProvider rootProvider_;
    ConnectionTimeouts timeouts_;
    UpstreamTimeouts upstreamTimeouts_;
    std::shared_ptr<RulesInForce> rules_;
    bool passThroughPinnedApps_ = true;
    std::shared_ptr<ProxyContext> context_;
    std::optional<asio::ip::tcp::acceptor> acceptor_;
    std::optional<asio::steady_timer> acceptRetry_;  // loop 0, like the acceptor
    // Changed on loop 0 only; read by closing connections on any loop, so that only a paused
    // accept loop is woken when one closes.
    std::atomic<bool> acceptPaused_{false};
    bool stopped_ = false;
};

}  // namespace morvalen
