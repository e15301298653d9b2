// Responses a strict proxy must not relay: the client gets 502 instead, the proxy lets go of the
// origin's connection, and the client's connection goes on serving requests.
#include <gtest/gtest.h>

#include <atomic>

#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::string_literals;

struct MalformedResponse {
    const char* name;
    std::string bytes;
};

class MalformedResponses : public ::testing::TestWithParam<MalformedResponse> {};

TEST_P(MalformedResponses, Get502AndTheClientConnectionKeepsWorking) {
    std::atomic<int> calls{0};
    TestOrigin origin([&](const OriginRequest&) {
        if (++calls == 1) {
            // Kept open: the proxy must give up on the bytes themselves, not on a close.
            OriginReply reply{GetParam().bytes};
            reply.hangAfter = true;
            return reply;
        }
        return TestOrigin::text(200, "second");
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/bad") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_EQ(statusOf(*first), 502) << *first;
    EXPECT_NE(bodyOf(*first).find("malformed response"), std::string::npos) << *first;
    EXPECT_TRUE(origin.waitForPeerClosed(1)) << "the proxy still holds the origin's connection";

    client.send("GET " + origin.url("/good") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto second = client.readResponse();
    ASSERT_TRUE(second);
    EXPECT_EQ(bodyOf(*second), "second");
    // The refused response is recorded as the failure the client was told of.
    ASSERT_TRUE(proxy.transactions().waitFor(2));
    const auto recorded = proxy.transactions().all();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].error().rfind("malformed response from the upstream server", 0), 0u)
        << recorded[0].error();
    EXPECT_EQ(recorded[1].responseBody(), "second");
}

const std::string status = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Framing, MalformedResponses,
    ::testing::Values(
        MalformedResponse{"TwoLengths", status + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
        MalformedResponse{"TwoEqualLengths",
                          status + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab"},
        MalformedResponse{"LengthNotANumber", status + "Content-Length: x\r\n\r\n"},
        MalformedResponse{"NegativeLength", status + "Content-Length: -1\r\n\r\n"},
        MalformedResponse{"LengthAndChunked",
                          status + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "3\r\nabc\r\n0\r\n\r\n"},
        MalformedResponse{"LeadingEmptyCoding",
                          status + "Transfer-Encoding: ,chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        MalformedResponse{"ChunkedTwice",
                          status + "Transfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
        MalformedResponse{"ChunkSizeNotHex",
                          status + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
        MalformedResponse{"ChunkSizeOverflowing",
                          status + "Transfer-Encoding: chunked\r\n\r\n10000000000000001\r\na\r\n"},
        MalformedResponse{"ChunkSizeSigned",
                          status + "Transfer-Encoding: chunked\r\n\r\n-3\r\nabc\r\n0\r\n\r\n"},
        MalformedResponse{"ChunkDataTooLong",
                          status + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Heads, MalformedResponses,
    ::testing::Values(
        MalformedResponse{"BareLineFeedStatusLine", "HTTP/1.1 200 OK\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"BareLineFeeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok"},
        MalformedResponse{"GarbageStatusLine", "HTPT/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"NotHttpAtAll", "<html>hello</html>\r\n\r\n"},
        MalformedResponse{"StatusOutOfRange", "HTTP/1.1 999 Odd\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"StatusTwoDigits", "HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"VersionTwo", "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"ControlInReason", "HTTP/1.1 200 O\x01K\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"NulInValue", status + "X-A: a\0b\r\nContent-Length: 2\r\n\r\nok"s},
        MalformedResponse{"CarriageReturnAloneInValue",
                          status + "X-A: a\rb\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"ObsFold", status + "X-A: 1\r\n 2\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"NoColon", status + "X-A 1\r\nContent-Length: 2\r\n\r\nok"},
        MalformedResponse{"SpaceBeforeColon", status + "Content-Length : 2\r\n\r\nok"},
        MalformedResponse{"HeaderOverLimit", status + "X-Long: " + std::string(70 * 1024, 'a') +
                                                 "\r\nContent-Length: 2\r\n\r\nok"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen::test
