#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "proxy/CaptureHooks.h"
#include "proxy/ClientAttribution.h"
#include "proxy/OriginProtocols.h"
#include "proxy/OwnPages.h"
#include "proxy/PinnedHosts.h"
#include "rules/RulesInForce.h"
#include "proxy/UpstreamTimeouts.h"

namespace morvalen {

class ClientConnection;

// Live client connections, so that stopping the server can close every one of them.
class ConnectionRegistry {
public:
    std::uint64_t add(const std::shared_ptr<ClientConnection>& connection);
    void remove(std::uint64_t token);
    // Refuses connections from now on and asks every live one to stop on its own event loop
    // (ClientConnection::stop: a request held at a breakpoint is answered first).
    void closeAll();
    bool closing() const { return closing_.load(); }
    std::size_t size() const;
    // Called (on the closing connection's thread) after a connection has gone: the accept loop
    // waits for this when descriptors ran out.
    void setOnRemoved(std::function<void()> onRemoved);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::weak_ptr<ClientConnection>> connections_;
    std::uint64_t nextToken_ = 1;
    std::atomic<bool> closing_{false};
    std::function<void()> onRemoved_;
};

// The TLS server context presenting a leaf certificate for a host, or why there is none.
using TlsContextResult = std::variant<std::shared_ptr<SSL_CTX>, std::string>;
using TlsContextProvider = std::function<TlsContextResult(const std::string& host)>;

// How long a client is waited for: a request head once begun (or on a new connection), a TLS
// handshake, and the pause between requests on a kept-alive connection. A new tunnel's client
// that has said nothing after silentTunnel may be waiting for a server that speaks first: the
// target is connected to then. Clients of TLS and HTTP speak at once; the while is short, since a
// server-speaks-first protocol's greeting waits that long.
struct ConnectionTimeouts {
    std::chrono::milliseconds head{std::chrono::seconds(30)};
    std::chrono::milliseconds handshake{std::chrono::seconds(15)};
    std::chrono::milliseconds idle{std::chrono::minutes(5)};
    std::chrono::milliseconds silentTunnel{300};
};

// What every connection of one server shares. Fixed once the server starts.
struct ProxyContext {
    std::shared_ptr<CaptureHooks> hooks;
    TlsContextProvider tlsContextForHost;       // intercepted tunnels; none: CONNECT gets 502
    std::shared_ptr<asio::ssl::context> upstreamTls;  // verifies origins against system roots
    RootCertificateProvider rootCertificate;    // served to devices being set up
    TransactionCallback onTransaction;
    // Names the program behind each client connection on its records; none: not looked up.
    std::shared_ptr<ClientAttributor> attributor;
    std::string bindHost;     // "127.0.0.1" or "0.0.0.0"
    std::uint16_t port = 0;   // the port actually bound
    asio::ip::tcp::endpoint listening;  // bound address and port, for loop detection
    ConnectionTimeouts timeouts;
    UpstreamTimeouts upstreamTimeouts;
    ConnectionRegistry registry;
    OriginProtocols originProtocols;  // which TLS origins agreed to HTTP/2
    // The user's rules, each exchange taking the set in force when it begins; none: no rules.
    std::shared_ptr<RulesInForce> rules;
    // Tunnels of apps that refuse the proxy's certificate are relayed undecrypted once noticed.
    bool passThroughPinnedApps = true;
    PinnedHosts pinnedHosts;
};

}  // namespace morvalen
