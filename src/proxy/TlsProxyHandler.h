#pragma once

#include <cstdint>
#include <string>

#include "proxy/RequestCollector.h"

namespace morvalen {

// Handles the decrypted requests of an intercepted tunnel. Targets are in origin form; every
// request goes to the tunnel's host and port over a fresh, verified TLS connection.
class TlsProxyHandler final : public RequestCollector {
public:
    TlsProxyHandler(ClientConnection& connection, std::string targetHost, std::uint16_t targetPort)
        : RequestCollector(connection), targetHost_(std::move(targetHost)), targetPort_(targetPort) {}

    // A CONNECT inside a tunnel is not supported: answered with 502 and the connection closes.
    void onUpgrade(std::string tunnelBytes) override;

private:
    void onRequestComplete(const http::HttpRequestHead& head, std::string bodyBytes,
                           TimePoint startTime) override;

    std::string targetHost_;
    std::uint16_t targetPort_;
};

// "https://" + host + target: the tunnel's port is not part of the recorded URL.
std::string tunnelURL(const std::string& host, const std::string& target);

}  // namespace morvalen
