#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "proxy/ProxyContext.h"
#include "support/RunningProxy.h"
#include "support/TestCertificates.h"

namespace morvalen::test {

// A suite of tests through intercepted tunnels: a throw-away CA for the origins (the proxy trusts
// it through SSL_CERT_FILE, which upstream verification reads when a proxy starts), a leaf it
// signed for localhost, 127.0.0.1 and ::1, and a CA for the proxy's own leaves (curl trusts it).
class InterceptionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        originAuthority = new TestAuthority("Test Origin CA");
        proxyAuthority = new TestAuthority("Test Proxy CA");
        originLeaf = originAuthority->issue("localhost", {"localhost", "127.0.0.1", "::1"});
        ::setenv("SSL_CERT_FILE", originAuthority->certificateFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete originAuthority;
        delete proxyAuthority;
        originAuthority = nullptr;
        proxyAuthority = nullptr;
    }

    // Leaves for intercepted hosts, from the proxy's CA.
    static TlsContextProvider leafProvider() {
        return [](const std::string& host) -> TlsContextResult {
            return proxyAuthority->serverContext(host);
        };
    }

    // curl's arguments for going through the proxy and trusting its leaves, then `arguments`.
    static std::vector<std::string> throughProxy(const RunningProxy& proxy,
                                                 std::vector<std::string> arguments) {
        std::vector<std::string> all = {"-x", proxy.proxyUrl(), "--cacert",
                                        proxyAuthority->certificateFile()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    static inline TestAuthority* originAuthority = nullptr;
    static inline TestAuthority* proxyAuthority = nullptr;
    static inline std::pair<std::string, std::string> originLeaf;  // certificate and key files
};

}  // namespace morvalen::test
