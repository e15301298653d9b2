#pragma once

#include <optional>
#include <string>

#include "proxy/RequestCollector.h"

namespace morvalen {

struct Url;

// Handles plain HTTP requests on a client connection. Requests come in absolute form
// ("GET http://host/path HTTP/1.1") and are forwarded; CONNECT starts an intercepted tunnel.
class ProxyHandler final : public RequestCollector {
public:
    using RequestCollector::RequestCollector;
    void onUpgrade(std::string tunnelBytes) override;

private:
    void onRequestComplete(const http::HttpRequestHead& head, std::string bodyBytes,
                           TimePoint startTime) override;
    void handleConnect(const http::HttpRequestHead& head);
    // True when host and port name this proxy's own listening address.
    bool namesThisProxy(const std::string& host, std::optional<int> port) const;
};

// Splits a CONNECT target "host:port"; nothing unless it has exactly two non-empty parts and a
// decimal port (so IPv6 literals, which hold more colons, are refused).
struct ConnectTarget {
    std::string host;
    std::uint16_t port = 0;
};
std::optional<ConnectTarget> parseConnectTarget(std::string_view target);

}  // namespace morvalen
