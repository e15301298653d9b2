// What a client connection reuses, the proxy reuses towards the origin: one kept connection per
// client connection and origin, a request sent again when the origin had closed it unnoticed, and
// resumed TLS sessions for new tunnels to a known origin.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

OriginReply echoRequestLine(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine);
}

// Sends one request on the client's connection and reads its answer ("" when none came).
std::string exchange(RawClient& client, const std::string& method, const std::string& url,
                     const std::string& extraFields = "", const std::string& body = "") {
    std::string request = method + " " + url + " HTTP/1.1\r\nHost: origin\r\n" + extraFields;
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.send(request + "\r\n" + body);
    const auto response = client.readResponse();
    return response ? *response : std::string();
}

TEST(ConnectionReuse, AClientConnectionKeepsOneOriginConnectionUntilItGoesElsewhere) {
    TestOrigin first(echoRequestLine);
    TestOrigin second(echoRequestLine);
    RunningProxy proxy;
    RawClient client(proxy.port());
    for (const std::string path : {"/1", "/2", "/3"}) {
        EXPECT_EQ(bodyOf(exchange(client, "GET", first.url(path))), "GET " + path + " HTTP/1.1");
    }
    EXPECT_EQ(first.connectionCount(), 1u);

    EXPECT_EQ(statusOf(exchange(client, "GET", second.url("/elsewhere"))), 200);
    EXPECT_EQ(second.connectionCount(), 1u);
    EXPECT_TRUE(first.waitForPeerClosed(1));  // the kept one is closed, not left open
    EXPECT_EQ(statusOf(exchange(client, "GET", first.url("/back"))), 200);
    EXPECT_EQ(first.connectionCount(), 2u);

    // Each exchange is still recorded on its own.
    ASSERT_TRUE(proxy.transactions().waitFor(5));
    const auto recorded = proxy.transactions().all();
    EXPECT_EQ(recorded[1].url(), first.url("/2"));
    EXPECT_GE(recorded[2].timestamp(), recorded[1].timestamp());

    // The client's "Connection: close" ends its connection and the origin's with it.
    const std::string last = exchange(client, "GET", first.url("/last"), "Connection: close\r\n");
    EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos) << last;
    bool closed = false;
    client.readUntilClosed(&closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(first.waitForPeerClosed(2));
    EXPECT_EQ(first.connectionCount(), 2u);
}

TEST(ConnectionReuse, AnOriginThatClosesIsNotAskedAgainOnThatConnection) {
    TestOrigin origin([](const OriginRequest& request) {
        OriginReply reply = TestOrigin::text(200, request.requestLine, {{"Connection", "close"}});
        reply.closeAfter = true;
        return reply;
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    for (const std::string path : {"/1", "/2"}) {
        const std::string response = exchange(client, "GET", origin.url(path));
        EXPECT_EQ(bodyOf(response), "GET " + path + " HTTP/1.1");
        // The origin's close is its own; the client's connection to the proxy stays open.
        EXPECT_EQ(response.find("Connection: close"), std::string::npos) << response;
    }
    EXPECT_EQ(origin.connectionCount(), 2u);
}

TEST(ConnectionReuse, ARequestTheOriginDroppedOnAKeptConnectionIsSentAgainOnlyWhenIdempotent) {
    struct Case {
        const char* method;
        const char* body;
        int status;
        std::size_t originRequests;
    };
    for (const Case& testCase : {Case{"GET", "", 200, 3}, Case{"DELETE", "", 200, 3},
                                 Case{"POST", "x=1", 502, 2}}) {
        SCOPED_TRACE(testCase.method);
        std::atomic<int> seen{0};
        // The second request arrives on the kept connection, which the origin closes unanswered,
        // as one does when its idle time ran out just as the request came.
        TestOrigin origin([&seen](const OriginRequest& request) {
            if (++seen == 2) return OriginReply{"", true};
            return TestOrigin::text(200, request.requestLine);
        });
        RunningProxy proxy;
        RawClient client(proxy.port());
        EXPECT_EQ(statusOf(exchange(client, "GET", origin.url("/first"))), 200);
        const std::string response =
            exchange(client, testCase.method, origin.url("/second"), "", testCase.body);
        EXPECT_EQ(statusOf(response), testCase.status) << response;
        EXPECT_TRUE(origin.waitForRequests(testCase.originRequests));
        EXPECT_EQ(origin.requests().size(), testCase.originRequests);
        if (testCase.status == 200) {
            EXPECT_EQ(bodyOf(response), std::string(testCase.method) + " /second HTTP/1.1");
            EXPECT_EQ(origin.connectionCount(), 2u);
        }
    }
}

class TunnelReuse : public InterceptionTest {};

TEST_F(TunnelReuse, RequestsInOneTunnelShareOneConnectionAndNewTunnelsResumeTheSession) {
    TestOrigin origin(echoRequestLine, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string base = "https://localhost:" + std::to_string(origin.port());
    // curl keeps its tunnel for both URLs; the proxy keeps one verified connection behind it.
    // (Offering only HTTP/1.1: a client offering h2 makes the proxy ask the origin first.)
    const auto both = runCurl(throughProxy(proxy, {"-sS", "--http1.1", base + "/a", base + "/b"}));
    ASSERT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(both.out, "GET /a HTTP/1.1GET /b HTTP/1.1");
    EXPECT_EQ(origin.connectionCount(), 1u);
    EXPECT_EQ(origin.resumedSessionCount(), 0u);

    // A new tunnel needs a new connection, which resumes the session of the first.
    const auto again = runCurl(throughProxy(proxy, {"-sS", "--http1.1", base + "/c"}));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(origin.connectionCount(), 2u);
    EXPECT_EQ(origin.resumedSessionCount(), 1u);
    ASSERT_TRUE(proxy.transactions().waitFor(3));
}

}  // namespace
}  // namespace morvalen::test
