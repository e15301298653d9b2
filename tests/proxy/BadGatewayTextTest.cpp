// The answers the proxy writes itself: 502 bodies that say what failed, bodiless answers to HEAD,
// and requests that would loop back into the proxy answered by the proxy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ByteChannel.h"
#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/ScriptedOrigin.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

OriginReply ok(const OriginRequest&) { return TestOrigin::text(200, "ok"); }

std::uint16_t closedPort() {
    TestOrigin gone(ok);
    return gone.port();
}

class BadGatewayText : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        trusted = new TestAuthority("Answer Trusted CA");
        // Upstream verification reads this when the proxy starts.
        ::setenv("SSL_CERT_FILE", trusted->certificateFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete trusted;
        trusted = nullptr;
    }
    static TestAuthority* trusted;
};

TestAuthority* BadGatewayText::trusted = nullptr;

TEST_F(BadGatewayText, EachFailureIsNamedAndHeadAnswersHaveNoBody) {
    TestAuthority stranger("Answer Stranger CA");
    const auto strangerLeaf = stranger.issue("localhost", {"localhost", "127.0.0.1"});
    TestOrigin untrusted(ok, strangerLeaf.first, strangerLeaf.second);
    // A certificate naming its host only in the CN is not accepted for that host.
    const auto cnOnlyLeaf = trusted->issue("localhost", {});
    TestOrigin cnOnly(ok, cnOnlyLeaf.first, cnOnlyLeaf.second);
    TestOrigin hangsUp([](const OriginRequest&) { return OriginReply{"", true}; });
    TestOrigin working(ok);
    const std::string refused = std::to_string(closedPort());
    RunningProxy proxy;

    struct Case {
        std::string target;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"http://no-such-host.invalid/", "cannot resolve no-such-host.invalid (name not found)"},
        {"http://127.0.0.1:" + refused + "/", "cannot connect to 127.0.0.1:" + refused + " (connection refused)"},
        {"https://localhost:" + std::to_string(untrusted.port()) + "/", "upstream certificate not trusted: "},
        {"https://localhost:" + std::to_string(cnOnly.port()) + "/", "upstream certificate not trusted: "},
        {hangsUp.url("/"), "the upstream server closed the connection before the response ended"},
    };
    RawClient client(proxy.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        client.send("GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(statusOf(*response), 502) << *response;
        EXPECT_NE(bodyOf(*response).find(c.text), std::string::npos) << bodyOf(*response);

        // The same failure for HEAD: no body, so the next answer on the connection parses.
        client.send("HEAD " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto head = client.readResponse(true);
        ASSERT_TRUE(head);
        EXPECT_EQ(statusOf(*head), 502) << *head;
        client.send("GET " + working.url("/after") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto after = client.readResponse();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->rfind("HTTP/1.1 200", 0), 0u) << "left-over bytes before: " << *after;
    }
    EXPECT_EQ(cnOnly.requests().size(), 0u);
}

TEST_F(BadGatewayText, AnAbsoluteHttpsTargetGoesOverVerifiedTls) {
    const auto leaf = trusted->issue("localhost", {"localhost"});
    TestOrigin origin([](const OriginRequest& request) {
                          return TestOrigin::text(200, request.requestLine + "|" + request.header("Host"));
                      },
                      leaf.first, leaf.second);
    RunningProxy proxy;
    const std::string target = "https://localhost:" + std::to_string(origin.port()) + "/direct?x=1";
    RawClient client(proxy.port());
    client.send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(bodyOf(*response), "GET /direct?x=1 HTTP/1.1|localhost:" + std::to_string(origin.port()));
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].url(), target);
}

TEST(SelfLoop, EverySpellingOfTheProxysOwnAddressIsAnsweredByTheProxy) {
    const std::string rootPem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    TestAuthority authority("Self Loop CA");
    ProxyServer server("127.0.0.1", 0, 1);
    server.setTlsContextProvider([&](const std::string& host) -> TlsContextResult {
        return authority.serverContext(host);
    });
    TransactionCollector recorded;
    server.setOnTransaction([&](Transaction t) { recorded.add(std::move(t)); });
    server.setRootCertificateProvider([rootPem] { return std::optional<std::string>(rootPem); });
    ASSERT_FALSE(server.start());
    const std::string port = std::to_string(server.port());

    // Listening on 127.0.0.1 only: its spellings, and 0.0.0.0, which connects to it.
    for (const std::string host : {"127.0.0.1", "localhost", "LocalHost", "127.1", "0.0.0.0",
                                   "2130706433"}) {
        SCOPED_TRACE(host);
        const std::string base = "http://" + host + ":" + port;
        RawClient client(server.port());
        client.send("GET " + base + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto page = client.readResponse();
        ASSERT_TRUE(page);
        EXPECT_EQ(statusOf(*page), 200);
        EXPECT_NE(page->find("ca-cert.pem"), std::string::npos) << page->substr(0, 300);
        client.send("GET " + base + "/ca-cert.pem HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto root = client.readResponse();
        ASSERT_TRUE(root);
        EXPECT_EQ(bodyOf(*root), rootPem);
        client.send("GET " + base + "/elsewhere HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto missing = client.readResponse();
        ASSERT_TRUE(missing);
        EXPECT_EQ(statusOf(*missing), 404);
        EXPECT_EQ(bodyOf(*missing).rfind("Not found", 0), 0u) << bodyOf(*missing);
        client.send("HEAD " + base + "/elsewhere HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto headMissing = client.readResponse(true);
        ASSERT_TRUE(headMissing);
        EXPECT_EQ(statusOf(*headMissing), 404);

        // Through a tunnel to the same address: the proxy answers inside it.
        const std::string authority = host + ":" + port;
        std::string answer;
        ByteChannel tunnel = openTunnel(server.port(), authority, &answer);
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        tunnel.send("GET /elsewhere HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        const auto inside = tunnel.readResponseWithLength();
        ASSERT_TRUE(inside);
        EXPECT_EQ(inside->rfind("HTTP/1.1 404", 0), 0u) << *inside;
    }
    EXPECT_TRUE(recorded.all().empty());
    server.stop();
}

TEST(SelfLoop, AnotherServerOnTheProxysPortAtAnotherLoopbackAddressIsForwardedTo) {
    ScriptedOrigin::Options options;
    options.address = "127.0.0.2";
    ScriptedOrigin origin(
        [](ByteChannel& channel) {
            while (const auto head = channel.readUntil("\r\n\r\n")) {
                const std::string line = head->substr(0, head->find("\r\n"));
                if (!channel.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) +
                                  "\r\n\r\n" + line)) {
                    return;
                }
            }
        },
        options);
    // The proxy on 127.0.0.1 with the other server's port.
    ProxyServer server("127.0.0.1", origin.port(), 1);
    TransactionCollector recorded;
    server.setOnTransaction([&](Transaction t) { recorded.add(std::move(t)); });
    server.setTlsContextProvider([](const std::string&) -> TlsContextResult { return std::string("none"); });
    ASSERT_FALSE(server.start());
    const std::string other = "127.0.0.2:" + std::to_string(origin.port());

    RawClient client(server.port());
    client.send("GET http://" + other + "/elsewhere HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto forwarded = client.readResponse();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(bodyOf(*forwarded), "GET /elsewhere HTTP/1.1");
    // The proxy's own address still reaches the proxy.
    client.send("GET http://127.0.0.1:" + std::to_string(server.port()) + "/elsewhere HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto own = client.readResponse();
    ASSERT_TRUE(own);
    EXPECT_EQ(statusOf(*own), 404);

    std::string answer;
    ByteChannel tunnel = openTunnel(server.port(), other, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    tunnel.send("GET /inside HTTP/1.1\r\nHost: " + other + "\r\n\r\n");
    const auto inside = tunnel.readResponseWithLength();
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->ends_with("GET /inside HTTP/1.1")) << *inside;
    ASSERT_TRUE(recorded.waitFor(2));
    server.stop();
}

}  // namespace
}  // namespace morvalen::test
