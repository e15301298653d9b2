// CONNECT tunnels intercepted by the real proxy: curl trusts the proxy's CA, the proxy trusts the
// origin's CA through SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

class TlsInterception : public InterceptionTest {};

OriginReply echoTarget(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine + "|" + request.header("Host") + "|" + request.body);
}

TEST_F(TlsInterception, DecryptedRequestsAreForwardedOverVerifiedTlsAndRecorded) {
    TestOrigin origin(echoTarget, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string port = std::to_string(origin.port());
    // Two URLs in one curl run share one tunnel: each request is timed and recorded on its own.
    const auto result = runCurl(throughProxy(
        proxy, {"https://localhost:" + port + "/api?q=1", "-d", "x=1",
                "https://localhost:" + port + "/second"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("POST /api?q=1 HTTP/1.1|localhost:" + port + "|x=1"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("POST /second HTTP/1.1|localhost:" + port + "|"), std::string::npos) << result.out;

    ASSERT_TRUE(proxy.transactions().waitFor(2));
    const auto all = proxy.transactions().all();
    // A tunnel to a port other than 443 keeps it in the recorded URL.
    EXPECT_EQ(all[0].url(), "https://localhost:" + port + "/api?q=1");
    EXPECT_EQ(all[0].host(), "localhost");
    EXPECT_EQ(all[0].path(), "/api");
    EXPECT_EQ(all[0].requestBody(), "x=1");
    EXPECT_EQ(all[1].url(), "https://localhost:" + port + "/second");
    EXPECT_GT(all[1].timestamp(), all[0].timestamp());
}

TEST_F(TlsInterception, AnIpLiteralIsCertifiedAndCheckedAsAnAddress) {
    TestOrigin origin(echoTarget, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const auto result = runCurl(throughProxy(proxy, {origin.url("/by-address")}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The Host the client sent, port included, reaches the origin.
    EXPECT_NE(result.out.find("GET /by-address HTTP/1.1|127.0.0.1:" + std::to_string(origin.port()) + "|"),
              std::string::npos) << result.out;
}

TEST_F(TlsInterception, BadConnectTargetsGet502InClearText) {
    RunningProxy proxy(nullptr, leafProvider());
    for (const std::string target : {"localhost", "localhost:https", "[::1", "[::1]443", "[nothost]:443", "a:1:2", ":443"}) {
        RawClient client(proxy.port());
        client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(statusOf(*response), 502) << target;
    }
}

TEST_F(TlsInterception, ConnectIsAnsweredWithoutALength) {
    TestOrigin origin(echoTarget, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    RawClient client(proxy.port());
    client.send("CONNECT localhost:" + std::to_string(origin.port()) + " HTTP/1.1\r\n\r\n");
    const auto response = client.readResponse(true);
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n");
}

TEST_F(TlsInterception, AnUntrustedOriginGets502InsideTheTunnel) {
    TestAuthority stranger("Unknown CA");
    const auto leaf = stranger.issue("localhost", {"localhost"});
    TestOrigin origin(echoTarget, leaf.first, leaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const auto result = runCurl(throughProxy(
        proxy, {"-o", "/dev/null", "-w", "%{http_code}",
                "https://localhost:" + std::to_string(origin.port()) + "/"}));
    EXPECT_EQ(result.out, "502") << result.err;
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const auto recorded = proxy.transactions().all();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_NE(recorded[0].error().find("upstream certificate not trusted"), std::string::npos)
        << recorded[0].error();
}

TEST_F(TlsInterception, OldProtocolsAreRefusedAndHttp2ClientsFallBack) {
    TestOrigin origin(echoTarget, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string url = "https://localhost:" + std::to_string(origin.port()) + "/";
    const auto old = runCurl(throughProxy(proxy, {"--tlsv1.0", "--tls-max", "1.1", url}));
    EXPECT_NE(old.exitCode, 0);
    const auto h2 = runCurl(throughProxy(proxy, {"--http2", "-w", "%{http_version}", url}));
    ASSERT_EQ(h2.exitCode, 0) << h2.err;
    EXPECT_TRUE(h2.out.ends_with("1.1")) << h2.out;
}

TEST_F(TlsInterception, NoCertificateAuthorityMeans502BeforeAnyTls) {
    RunningProxy proxy;  // no leaf provider
    RawClient client(proxy.port());
    client.send("CONNECT localhost:443 HTTP/1.1\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(statusOf(*response), 502);
}

}  // namespace
}  // namespace morvalen::test
