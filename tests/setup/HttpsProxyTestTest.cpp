// "Test HTTPS Proxy" against the real proxy and a TLS origin on loopback: each way it can end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "setup/HttpsProxyTest.h"
#include "certificates/CertificateManager.h"
#include "certificates/InterceptionProviders.h"
#include "support/RunningProxy.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

class HttpsProxyTestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        originAuthority = new TestAuthority("Proxy Test Origin CA");
        originLeaf = originAuthority->issue("127.0.0.1", {"127.0.0.1"});
        ::setenv("SSL_CERT_FILE", originAuthority->certificateFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete originAuthority;
        originAuthority = nullptr;
    }

    setup::ProxyTestOutcome run(const std::string& url, std::uint16_t port, const std::filesystem::path& bundle) {
        return setup::testHttpsProxy(url, port, bundle, std::chrono::seconds(10));
    }

    TempDir folder;
    std::shared_ptr<CertificateManager> authority = std::make_shared<CertificateManager>(folder.path());
    std::filesystem::path root = folder.path() / "ca-cert.pem";
    TestOrigin origin{[](const OriginRequest& request) {
                          return TestOrigin::text(request.requestLine.find("/fail") != std::string::npos ? 500 : 200,
                                                  "{}");
                      },
                      originLeaf.first, originLeaf.second};
    static inline TestAuthority* originAuthority = nullptr;
    static inline std::pair<std::string, std::string> originLeaf;
};

TEST_F(HttpsProxyTestTest, EachEndingHasItsMessage) {
    std::uint16_t stoppedPort = 0;
    {
        RunningProxy proxy(nullptr, authorityTlsProvider(authority));
        stoppedPort = proxy.port();
        // The client's environment must not send the test elsewhere or around the proxy.
        ::setenv("https_proxy", "http://127.0.0.1:9", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        const auto succeeded = run(origin.url("/get"), proxy.port(), root);
        ::unsetenv("https_proxy");
        ::unsetenv("no_proxy");
        EXPECT_TRUE(succeeded.succeeded);
        EXPECT_EQ(succeeded.message, "✓ HTTPS proxy test successful! (Status: 200)");
        EXPECT_EQ(proxy.transactions().waitFor(1), true) << "the request went through the proxy";

        EXPECT_EQ(run(origin.url("/fail"), proxy.port(), root).message, "✗ Proxy test failed: Invalid response");
        EXPECT_EQ(run(origin.url("/get"), proxy.port(), originAuthority->certificateFile()).message,
                  "✗ Test failed: Certificate trust issue")
            << "the client does not trust the proxy's root";
    }
    const auto stopped = run(origin.url("/get"), stoppedPort, root);
    EXPECT_FALSE(stopped.succeeded);
    EXPECT_EQ(stopped.message, "✗ Test failed: Proxy not running?");
}

TEST(ProxyTestVerdictTest, ClassifiesByKindAndText) {
    const auto failure = [](HttpClientFailure kind, std::string text) {
        HttpClientResult result;
        result.failure = kind;
        result.error = std::move(text);
        return setup::classifyProxyTest(result).message;
    };
    EXPECT_EQ(failure(HttpClientFailure::other, "Operation timed out after 10000 milliseconds"),
              "✗ Test failed: Operation timed out after 10000 milliseconds");
    EXPECT_EQ(failure(HttpClientFailure::other, "SSL connection timeout"), "✗ Test failed: Certificate trust issue");
    EXPECT_EQ(failure(HttpClientFailure::tls, "handshake"), "✗ Test failed: Certificate trust issue");
    EXPECT_EQ(failure(HttpClientFailure::couldNotConnect, "Failed to connect"), "✗ Test failed: Proxy not running?");
}

}  // namespace
}  // namespace morvalen::test
