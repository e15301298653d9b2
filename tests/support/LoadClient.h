#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace morvalen::test {

struct LoadOptions {
    std::uint16_t proxyPort = 0;
    std::uint16_t originPort = 0;  // a LoadOrigin on 127.0.0.1
    // Through a CONNECT tunnel and TLS to the proxy, verified against this root (the proxy's).
    bool https = false;
    std::string proxyRootFile;
    std::size_t connections = 0;
    std::size_t requestsPerConnection = 0;
};

struct LoadResult {
    std::size_t succeeded = 0;  // responses that were 200 with the expected body
    std::size_t failed = 0;     // requests that never got such a response
    std::string firstFailure;
    double seconds = 0;
};

// Many keep-alive client connections through the proxy, all opened at once and driven by one
// event-loop thread (the caller's). After run() the connections stay open until closeAll().
class LoadClient {
public:
    explicit LoadClient(LoadOptions options);
    ~LoadClient();
    LoadClient(const LoadClient&) = delete;
    LoadClient& operator=(const LoadClient&) = delete;

    // Connects every connection and makes its requests one after the other.
    LoadResult run(std::chrono::seconds deadline);
    // Half-closes every connection and waits until the proxy has closed each one, so that it has
    // let go of them. Returns how many the proxy closed.
    std::size_t closeAll(std::chrono::seconds deadline);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvalen::test
