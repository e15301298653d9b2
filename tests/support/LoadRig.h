#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/LoadClient.h"
#include "support/LoadOrigin.h"
#include "support/ProxyProcess.h"
#include "support/TestCertificates.h"

namespace morvalen::test {

// Raises this process's soft descriptor limit to `needed` (children inherit it). False when the
// hard limit is lower.
bool raiseDescriptorLimit(std::size_t needed);

// The real proxy program (headless, fresh home) in front of a plain and a TLS LoadOrigin; the
// proxy trusts the origins' test authority through SSL_CERT_FILE, and its own root has been made.
class LoadRig {
public:
    LoadRig();
    ~LoadRig();
    LoadRig(const LoadRig&) = delete;
    LoadRig& operator=(const LoadRig&) = delete;

    pid_t proxyPid() const { return proxy_->pid(); }
    LoadOptions options(bool https, std::size_t connections, std::size_t requestsPerConnection) const;
    // One round: every connection makes its requests, then all are closed and the proxy has
    // closed its side of each. closedByProxy tells how many it did.
    LoadResult round(bool https, std::size_t connections, std::size_t requestsPerConnection,
                     std::size_t* closedByProxy = nullptr);
    // Connections that make one request each and then stay open, idle.
    std::unique_ptr<LoadClient> openIdle(std::size_t connections, LoadResult& result);
    // The proxy's resident memory once it has published every exchange made so far.
    std::size_t publishedResidentKiB();
    // As above, after one more short connection, so that the proxy has also seen its last
    // client leave after the work the earlier ones caused.
    std::size_t settledResidentKiB();

private:
    TestAuthority authority_;
    LoadOrigin plain_;
    std::unique_ptr<LoadOrigin> secure_;
    std::string home_;
    std::unique_ptr<ProxyProcess> proxy_;
    std::uint16_t port_ = 0;
    std::string root_;
    std::size_t exchanges_ = 0;  // answered through the proxy so far
};

}  // namespace morvalen::test
