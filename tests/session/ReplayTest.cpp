#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "session/Replay.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

// Collects what replay records, as the session's intake would.
class ReplayFixture : public ::testing::Test {
protected:
    ReplayServices services() {
        return {client, queue, [this](Transaction transaction) {
                    std::lock_guard lock(mutex);
                    recorded.push_back(std::move(transaction));
                }};
    }

    // Waits for every replay queued so far, then hands over what they recorded.
    std::vector<Transaction> finished() {
        queue.waitUntilIdle();
        std::lock_guard lock(mutex);
        return recorded;
    }

    HttpClient client;
    std::mutex mutex;
    std::vector<Transaction> recorded;
    DispatchQueue queue{"com.morvalen.replay-test"};
};

Transaction captured(const std::string& method, const std::string& url, http::HttpHeaders headers,
                     std::string body) {
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = method;
    fields.url = url;
    fields.host = "127.0.0.1";
    fields.path = "/api";
    fields.statusCode = 200;
    fields.requestHeaders = std::move(headers);
    fields.requestBody = std::move(body);
    fields.responseBody = "old answer";
    return Transaction(std::move(fields));
}

TEST_F(ReplayFixture, ReplaySendsTheCapturedRequestAndRecordsANewTransaction) {
    TestOrigin origin([](const OriginRequest&) {
        return TestOrigin::text(201, "cr\xC3\xA9\xC3\xA9", {{"X-Reply", "yes"}, {"X-Reply", "again"}});
    });
    const http::HttpHeaders headers{{"Content-Type", "application/json"},
                            {"X-Trace", "abc"},
                            {"Proxy-Connection", "keep-alive"},  // the client's hop to the proxy
                            {"Content-Length", "999"}};  // stale lengths are not sent
    const auto original = captured("POST", origin.url("/api?x=1"), headers, "{\"a\":1}");
    const auto before = now();

    testing::internal::CaptureStdout();
    replayTransaction(services(), original);
    const auto transactions = finished();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Replay completed: 201\n");

    const auto seen = origin.requests().at(0);
    EXPECT_EQ(seen.requestLine, "POST /api?x=1 HTTP/1.1");
    EXPECT_EQ(seen.header("X-Trace"), "abc");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Content-Length"), "7");
    EXPECT_EQ(seen.header("Proxy-Connection"), "");
    EXPECT_EQ(seen.body, "{\"a\":1}");

    ASSERT_EQ(transactions.size(), 1u);
    const auto& replayed = transactions[0];
    EXPECT_NE(replayed.id(), original.id());
    EXPECT_EQ(replayed.method(), "POST");
    EXPECT_EQ(replayed.url(), origin.url("/api?x=1"));
    EXPECT_EQ(replayed.host(), "127.0.0.1");
    EXPECT_EQ(replayed.path(), "/api");
    EXPECT_EQ(replayed.statusCode(), 201);
    // The record holds the head as it went out: the length recomputed, the stale one gone.
    const auto& sent = replayed.requestHeaders();
    EXPECT_EQ(sent.first("Content-Length").value_or(""), "7");
    EXPECT_EQ(sent.first("X-Trace").value_or(""), "abc");
    EXPECT_EQ(sent.first("Host").value_or(""), seen.header("Host"));
    EXPECT_EQ(replayed.requestBody(), "{\"a\":1}");
    EXPECT_EQ(replayed.responseHeaders().listElements("X-Reply"),
              (std::vector<std::string_view>{"yes", "again"}));
    EXPECT_EQ(replayed.responseBody(), "cr\xC3\xA9\xC3\xA9");
    EXPECT_EQ(replayed.protocolType(), ProtocolType::rest);
    EXPECT_GE(replayed.timestamp(), before);
    EXPECT_GE(replayed.duration(), 0.0);
}

TEST_F(ReplayFixture, EmptyBodySendsNoBodyAndBinaryResponseIsRecordedExactly) {
    const std::string png("\x89PNG\r\n\x1a\n\xff\x00", 10);
    TestOrigin origin([&](const OriginRequest&) {
        return TestOrigin::text(200, png, {{"Content-Type", "image/png"}});
    });
    performRequest(services(), "GET", origin.url("/image.png"), {{"Accept", "image/*"}}, "");
    const auto transactions = finished();

    const auto seen = origin.requests().at(0);
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.header("Content-Length"), "");
    EXPECT_EQ(seen.header("Transfer-Encoding"), "");
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].statusCode(), 200);
    EXPECT_TRUE(transactions[0].responseBody() == png);
    EXPECT_EQ(transactions[0].responseHeaders().first("Content-Type").value_or(""), "image/png");
}

TEST_F(ReplayFixture, ABinaryRequestBodyIsSentByteForByte) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    std::string upload;
    for (int i = 0; i < 65536; ++i) upload += static_cast<char>((i * 131 + i / 256) & 0xFF);
    replayTransaction(services(), captured("POST", origin.url("/upload"),
                                           {{"Content-Type", "application/octet-stream"}}, upload));
    const auto transactions = finished();
    EXPECT_TRUE(origin.requests().at(0).body == upload);
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_TRUE(transactions[0].requestBody() == upload);
    EXPECT_EQ(transactions[0].requestHeaders().first("Content-Length").value_or(""), "65536");
}

TEST_F(ReplayFixture, FailuresAreRecordedWithoutStatusAndAnErrorBody) {
    std::uint16_t closedPort = 0;
    {
        TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
        closedPort = gone.port();
    }
    const auto refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort) + "/api";

    struct Case {
        std::string url;
        std::string expectedHost;
    };
    for (const auto& c : {Case{refusedUrl, "127.0.0.1"},
                          Case{"/only/a/path", "unknown"}}) {  // parses, but names no host
        testing::internal::CaptureStdout();
        performRequest(services(), "PUT", c.url, {{"X-Id", "7"}}, "payload");
        const auto transactions = finished();
        const auto printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(printed.starts_with("Replay failed: ")) << printed;

        ASSERT_FALSE(transactions.empty());
        const auto& failed = transactions.back();
        EXPECT_EQ(failed.url(), c.url);
        EXPECT_EQ(failed.host(), c.expectedHost);
        EXPECT_FALSE(failed.statusCode().has_value());
        EXPECT_TRUE(failed.responseHeaders().empty());
        EXPECT_TRUE(failed.responseBody().starts_with("Error: ")) << failed.responseBody();
        EXPECT_EQ(failed.responseBody(), "Error: " + failed.error());
        EXPECT_FALSE(failed.error().empty());
        EXPECT_EQ(failed.requestBody(), "payload");
        EXPECT_EQ(failed.requestHeaders().first("X-Id").value_or(""), "7");
    }
}

TEST_F(ReplayFixture, UrlThatDoesNotParseRecordsNothing) {
    testing::internal::CaptureStdout();
    performRequest(services(), "GET", "not a url", {}, "");
    EXPECT_TRUE(finished().empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace morvalen::test
