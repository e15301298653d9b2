// What clients get when requests are malformed, origins fail, or clients give up.
#include <gtest/gtest.h>

#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::string_literals;

OriginReply ok(const OriginRequest&) { return TestOrigin::text(200, "ok"); }

TEST(ProxyFailures, OriginFormRequestGets502AndNothingIsForwarded) {
    TestOrigin origin(ok);
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) +
                "\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << *response;
    EXPECT_NE(response->find("Content-Length: 0\r\n"), std::string::npos);
    EXPECT_EQ(origin.connectionCount(), 0u);

    // The connection stays open for the next request.
    client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto next = client.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(statusOf(*next), 200);
}

TEST(ProxyFailures, RefusedUpstreamConnectionGets502) {
    std::uint16_t closedPort;
    {
        TestOrigin gone(ok);
        closedPort = gone.port();
    }
    RunningProxy proxy;
    const auto result = runCurl({"-x", proxy.proxyUrl(), "-o", "/dev/null", "-w", "%{http_code}",
                                 "http://127.0.0.1:" + std::to_string(closedPort) + "/"});
    EXPECT_EQ(result.out, "502");
    EXPECT_TRUE(proxy.transactions().all().empty());
}

struct MalformedRequest {
    const char* name;
    std::string bytes;  // "ORIGIN" is replaced by the origin's host:port
};

class MalformedRequests : public ::testing::TestWithParam<MalformedRequest> {};

TEST_P(MalformedRequests, Get400AndAClosedConnectionAndReachNobody) {
    TestOrigin origin(ok);
    RunningProxy proxy;
    std::string bytes = GetParam().bytes;
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    for (std::size_t at; (at = bytes.find("ORIGIN")) != std::string::npos;) {
        bytes.replace(at, 6, authority);
    }
    RawClient client(proxy.port());
    client.send(bytes);
    bool closed = false;
    const std::string answer = client.readUntilClosed(&closed);
    EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(closed);
    EXPECT_EQ(origin.connectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MalformedRequests,
    ::testing::Values(
        MalformedRequest{"LengthAndChunked",
                         "POST http://ORIGIN/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        MalformedRequest{"TwoLengths",
                         "POST http://ORIGIN/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n"
                         "Content-Length: 2\r\n\r\nab"},
        MalformedRequest{"BareLineFeeds", "GET http://ORIGIN/ HTTP/1.1\nHost: x\n\n"},
        MalformedRequest{"ObsFold", "GET http://ORIGIN/ HTTP/1.1\r\nHost: x\r\nX-A: 1\r\n 2\r\n\r\n"},
        MalformedRequest{"NulInValue", "GET http://ORIGIN/ HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s},
        MalformedRequest{"NoColon", "GET http://ORIGIN/ HTTP/1.1\r\nHost x\r\n\r\n"},
        MalformedRequest{"SignedChunkSize",
                         "POST http://ORIGIN/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "+3\r\nabc\r\n0\r\n\r\n"},
        MalformedRequest{"NotAnHttpLine", "hello there\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyFailures, MalformedResponseGets502AndTheConnectionStillWorks) {
    int calls = 0;
    TestOrigin origin([&](const OriginRequest&) {
        if (++calls == 1) return OriginReply{"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", true};
        return TestOrigin::text(200, "second");
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/bad") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(statusOf(*first), 502);
    client.send("GET " + origin.url("/good") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto second = client.readResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(bodyOf(*second), "second");
}

TEST(ProxyFailures, OriginClosingEarlyGets502) {
    for (const std::string& reply : {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")}) {
        TestOrigin origin([&](const OriginRequest&) { return OriginReply{reply, true}; });
        RunningProxy proxy;
        RawClient client(proxy.port());
        client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << "reply: " << reply;
        EXPECT_EQ(statusOf(*response), 502) << "reply: " << reply;
        EXPECT_TRUE(proxy.transactions().all().empty());
    }
}

TEST(ProxyFailures, ClientGivingUpReleasesTheUpstreamConnection) {
    TestOrigin origin([](const OriginRequest&) {
        OriginReply reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome"};
        reply.hangAfter = true;
        return reply;
    });
    RunningProxy proxy;
    {
        RawClient client(proxy.port());
        client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(origin.waitForRequests(1));
    }  // the client closes its socket
    EXPECT_TRUE(origin.waitForPeerClosed(1));
}

TEST(ProxyFailures, BindingAPortInUseFailsWithTheError) {
    RunningProxy first;
    ProxyServer second("127.0.0.1", first.port(), 1);
    const std::error_code error = second.start();
    EXPECT_EQ(error.value(), EADDRINUSE) << error.message();
    EXPECT_FALSE(second.isRunning());
}

}  // namespace
}  // namespace morvalen::test
