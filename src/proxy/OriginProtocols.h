#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <asio/io_context.hpp>

#include "proxy/UpstreamConnection.h"

namespace morvalen {

// Whether each TLS origin agreed to HTTP/2 when offered h2 and http/1.1, learnt once per run
// and per origin (address, port and server name). Shared by every connection of a server.
class OriginProtocols {
public:
    std::optional<bool> speaksHttp2(const UpstreamTarget& target) const;
    void remember(const UpstreamTarget& target, bool http2);

private:
    static std::string keyOf(const UpstreamTarget& target);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, bool> answers_;
};

// Connects to a TLS origin offering h2 and http/1.1 and reports whether it chose h2; nothing
// when it could not be reached or its handshake failed (the exchanges will say why).
void probeOriginProtocol(asio::io_context& loop, UpstreamTarget target, UpstreamTimeouts timeouts,
                         std::function<void(std::optional<bool> http2)> done);

}  // namespace morvalen
