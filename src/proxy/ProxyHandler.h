#pragma once

#include <optional>
#include <string>

#include "proxy/ClientConnection.h"
#include "proxy/RequestCollector.h"

namespace morvalen {

// Handles plain HTTP requests on a client connection. Requests come in absolute form
// ("GET http://host/path HTTP/1.1") and are forwarded; CONNECT starts a tunnel, intercepted when
// the client speaks TLS in it.
class ProxyHandler final : public RequestCollector {
public:
    explicit ProxyHandler(ClientConnection& connection)
        : RequestCollector(connection), connection_(connection) {}
    void onUpgrade(std::string tunnelBytes) override;

private:
    void onRequestReady(ForwardPlan plan) override;
    void handleConnect(const http::HttpRequestHead& head, std::string tunnelBytes);
    // True when host and port name this proxy's own listening address.
    bool namesThisProxy(const std::string& host, std::optional<int> port) const;

    ClientConnection& connection_;  // the channel, as the connection a CONNECT turns into a tunnel
};

// Splits a CONNECT target "host:port" or "[v6-address]:port"; nothing unless the host is not
// empty and the port is decimal.
struct ConnectTarget {
    std::string host;  // without brackets
    std::uint16_t port = 0;
};
std::optional<ConnectTarget> parseConnectTarget(std::string_view target);

}  // namespace morvalen
