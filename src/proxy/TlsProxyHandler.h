#pragma once

#include <cstdint>
#include <string>

#include "proxy/RequestCollector.h"

namespace morvalen {

// Where the requests of a CONNECT tunnel go.
struct TunnelEndpoint {
    std::string host;        // the CONNECT target, connected to
    std::uint16_t port = 443;
    std::string serverName;  // the name the client's TLS asked for, when it differs or is given
    bool tls = true;         // false: the client speaks plain HTTP inside the tunnel
};

// Handles the requests inside a CONNECT tunnel: decrypted ones of an intercepted TLS tunnel, or
// plain HTTP. Targets are in origin form; every request goes to the tunnel's host and port, over
// a fresh, verified TLS connection for a TLS tunnel.
class TlsProxyHandler final : public RequestCollector {
public:
    TlsProxyHandler(ClientChannel& channel, TunnelEndpoint endpoint)
        : RequestCollector(channel), endpoint_(std::move(endpoint)) {}

    // A CONNECT inside a tunnel is not supported: answered with 502 and the connection closes.
    void onUpgrade(std::string tunnelBytes) override;

private:
    void onRequestReady(ForwardPlan plan) override;

    TunnelEndpoint endpoint_;
};

// scheme + "://" + host + (":" + port unless it is the scheme's default) + target.
std::string tunnelURL(std::string_view scheme, const std::string& host, std::uint16_t port,
                      const std::string& target);

}  // namespace morvalen
