// Exchanges that end before their response does are recorded with what ended them and the bytes
// that passed; a response that keeps arriving is listed while it arrives and again at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ByteChannel.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/ScriptedOrigin.h"

namespace morvalen::test {
namespace {

std::uint16_t closedPort() {
    // A port that was just free: nothing listens there.
    ScriptedOrigin gone([](ByteChannel&) {});
    return gone.port();
}

// The record of the exchange's end: the last one delivered (a stream is delivered twice).
Transaction lastRecord(RunningProxy& proxy, std::size_t count) {
    EXPECT_TRUE(proxy.transactions().waitFor(count)) << "no record";
    const auto all = proxy.transactions().all();
    return all.empty() ? Transaction(Transaction::Fields{}) : all.back();
}

TEST(EndedEarlyRecord, UpstreamFailuresAreRecordedWithTheReasonAndWhatPassed) {
    const std::string partBody(100, 'p');
    ScriptedOrigin cutShort([&](ByteChannel& channel) {
        // The whole request is read first, so that the close is a clean one, not a reset.
        if (!channel.readUntil("hello")) return;
        channel.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + partBody);
    });
    ScriptedOrigin malformed([](ByteChannel& channel) {
        if (!channel.readUntil("\r\n\r\n")) return;
        channel.send("HTTP/1.1 2xx Nope\r\n\r\n");
        channel.readUntilClosed();
    });
    struct Case {
        const char* name;
        std::uint16_t port;
        std::string answerStart;          // what the client got
        std::optional<int> status;        // what the record keeps
        std::string errorStart;
        std::string responseBody;
    };
    const std::vector<Case> cases = {
        {"Refused", closedPort(), "HTTP/1.1 502", std::nullopt, "", ""},
        {"ResetMidBody", cutShort.port(), "HTTP/1.1 200", 200,
         "the upstream server closed the connection before the response ended", partBody},
        {"Malformed", malformed.port(), "HTTP/1.1 502", std::nullopt,
         "malformed response from the upstream server", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProxy proxy;
        RawClient client(proxy.port());
        client.send("POST http://127.0.0.1:" + std::to_string(c.port) +
                    "/upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
        // A 502 leaves the connection open; a response cut short closes it.
        const std::string received =
            c.status ? client.readUntilClosed() : client.readResponse().value_or("");
        EXPECT_EQ(received.rfind(c.answerStart, 0), 0u) << received;

        const Transaction recorded = lastRecord(proxy, 1);
        EXPECT_TRUE(recorded.failed());
        EXPECT_FALSE(recorded.inProgress());
        EXPECT_EQ(recorded.error().rfind(c.errorStart, 0), 0u) << recorded.error();
        EXPECT_EQ(recorded.statusCode(), c.status);
        EXPECT_EQ(recorded.method(), "POST");
        EXPECT_EQ(recorded.requestBody(), "hello");
        EXPECT_EQ(recorded.responseBody(), c.responseBody);
        EXPECT_EQ(recorded.responseBodyWireSize(), c.responseBody.size());
        if (!c.status) {
            // The client was told why: the same text as the record's.
            EXPECT_NE(received.find(recorded.error()), std::string::npos) << received;
        }
        EXPECT_EQ(proxy.transactions().all().size(), 1u) << "recorded once";
    }
}

TEST(EndedEarlyRecord, AClientThatLeavesIsRecordedAsClosedWithTheBytesItGot) {
    // A download the client abandons after the head and a first part; and a request the origin
    // never answers before the client gives up.
    const std::string firstPart(4096, 'd');
    ScriptedOrigin slowDownload([&](ByteChannel& channel) {
        if (!channel.readUntil("\r\n\r\n")) return;
        channel.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + firstPart);
        channel.readUntilClosed();  // the rest never comes: the proxy lets go when the client does
    });
    ScriptedOrigin silent([](ByteChannel& channel) { channel.readUntilClosed(); });
    struct Case {
        const char* name;
        std::uint16_t port;
        std::size_t clientReads;  // bytes the client waits for before it leaves
        std::optional<int> status;
        std::string responseBody;
    };
    const std::vector<Case> cases = {
        {"Download", slowDownload.port(), 1, 200, firstPart},
        {"NoAnswerYet", silent.port(), 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProxy proxy;
        {
            ByteChannel client = ByteChannel::connectTo("127.0.0.1", proxy.port());
            client.send("GET http://127.0.0.1:" + std::to_string(c.port) + "/file HTTP/1.1\r\nHost: x\r\n\r\n");
            if (c.clientReads > 0) {
                // The head and the whole first part, so the record's bytes are known.
                ASSERT_TRUE(client.readUntil("\r\n\r\n"));
                ASSERT_TRUE(client.readExact(firstPart.size()));
            }
        }  // the client closes its connection

        const Transaction recorded = lastRecord(proxy, 1);
        EXPECT_EQ(recorded.error(), "client closed");
        EXPECT_EQ(recorded.statusCode(), c.status);
        EXPECT_EQ(recorded.responseBody(), c.responseBody);
    }
}

TEST(EndedEarlyRecord, AStreamIsListedWhileItArrivesAndReplacedAtItsEnd) {
    RunningProxy* running = nullptr;
    ScriptedOrigin events([&](ByteChannel& channel) {
        if (!channel.readUntil("\r\n\r\n")) return;
        channel.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "a\r\ndata: one\n\r\n");
        // The rest only once the proxy has listed the stream as still arriving.
        if (!running->transactions().waitFor(1)) return;
        channel.send("a\r\ndata: two\n\r\n0\r\n\r\n");
        channel.readUntilClosed();
    });
    RunningProxy proxy;
    running = &proxy;
    RawClient client(proxy.port());
    client.send("GET http://127.0.0.1:" + std::to_string(events.port()) + "/events HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    ASSERT_TRUE(proxy.transactions().waitFor(2));
    const auto records = proxy.transactions().all();
    ASSERT_EQ(records.size(), 2u);
    const Transaction& listed = records[0];
    const Transaction& ended = records[1];
    EXPECT_TRUE(listed.inProgress());
    EXPECT_EQ(listed.statusCode(), 200);
    EXPECT_TRUE(listed.responseBody().empty());
    EXPECT_EQ(ended.id(), listed.id()) << "the end replaces the listing";
    EXPECT_FALSE(ended.inProgress());
    EXPECT_FALSE(ended.failed());
    EXPECT_EQ(ended.responseBody(), "data: one\ndata: two\n");
    EXPECT_GE(ended.duration(), listed.duration());
}

}  // namespace
}  // namespace morvalen::test
