// What clients get when requests are malformed, origins fail, or clients give up.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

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
    EXPECT_NE(bodyOf(*response).find("must be an absolute URL"), std::string::npos) << *response;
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
    // Recorded without a status, with what failed.
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const auto recorded = proxy.transactions().all();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FALSE(recorded[0].statusCode());
    EXPECT_TRUE(recorded[0].failed());
}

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

TEST(ProxyFailures, OriginEndingTheConnectionEarlyGets502OrACutResponse) {
    struct Case {
        const char* name;
        std::string bytes;
        bool reset;          // abort with RST instead of a clean close
        bool headRelayed;    // the head was already on its way to the client
    };
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
    const std::vector<Case> cases = {
        {"CloseBeforeHead", "", false, false},
        {"CloseMidHead", "HTTP/1.1 200 OK\r\nContent-Le", false, false},
        {"CloseMidBody", partial, false, true},
        {"CloseMidChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", false, true},
        {"ResetBeforeHead", "", true, false},
        {"ResetMidHead", "HTTP/1.1 200 OK\r\nContent-Le", true, false},
        {"ResetMidBody", partial, true, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::atomic<int> calls{0};
        TestOrigin origin([&](const OriginRequest&) {
            if (++calls > 1) return TestOrigin::text(200, "next");
            OriginReply reply{testCase.bytes, !testCase.reset};
            reply.resetAfter = testCase.reset;
            return reply;
        });
        RunningProxy proxy;
        {
            RawClient client(proxy.port());
            client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
            if (testCase.headRelayed) {
                // A streamed response that breaks off can only be cut short: the client sees the
                // connection close before the announced end.
                bool closed = false;
                const std::string received = client.readUntilClosed(&closed);
                EXPECT_TRUE(closed);
                EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
                continue;
            }
            const auto response = client.readResponse();
            ASSERT_TRUE(response);
            EXPECT_EQ(statusOf(*response), 502) << *response;
            EXPECT_NE(bodyOf(*response).find("upstream"), std::string::npos) << *response;

            client.send("GET " + origin.url("/next") + " HTTP/1.1\r\nHost: x\r\n\r\n");
            const auto next = client.readResponse();
            ASSERT_TRUE(next);
            EXPECT_EQ(bodyOf(*next), "next");
        }
        // The failed exchange is recorded (a head that came keeps its status), then the next.
        const std::size_t expected = testCase.headRelayed ? 1 : 2;
        ASSERT_TRUE(proxy.transactions().waitFor(expected));
        const auto recorded = proxy.transactions().all();
        ASSERT_EQ(recorded.size(), expected);
        EXPECT_TRUE(recorded[0].failed());
        EXPECT_EQ(recorded[0].statusCode(), testCase.headRelayed ? std::optional<int>(200) : std::nullopt);
        if (!testCase.headRelayed) EXPECT_FALSE(recorded[1].failed());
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
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const auto recorded = proxy.transactions().all();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].error(), "client closed");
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
