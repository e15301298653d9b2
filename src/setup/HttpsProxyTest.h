#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/HttpClient.h"

namespace morvalen::setup {

struct ProxyTestOutcome {
    bool succeeded = false;
    std::string message;  // the status line the page shows
};

// The page's verdict on one test request.
ProxyTestOutcome classifyProxyTest(const HttpClientResult& result);

// A GET of `url` through the proxy at 127.0.0.1:`port` (the loopback address whatever the
// listen setting says), verifying the server with `caBundle` (the system's bundle, or
// SSL_CERT_FILE when absent). Blocking: run it on a worker.
ProxyTestOutcome testHttpsProxy(const std::string& url, std::uint16_t port,
                                const std::optional<std::filesystem::path>& caBundle,
                                std::chrono::milliseconds timeout = std::chrono::seconds{10});

}  // namespace morvalen::setup
