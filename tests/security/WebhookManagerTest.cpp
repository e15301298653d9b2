#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "security/WebhookManager.h"
#include "support/TestOrigin.h"

namespace morvalen {
namespace {

using test::OriginReply;
using test::OriginRequest;
using test::TestOrigin;
using Json = nlohmann::json;

HttpClientOptions direct() {
    HttpClientOptions options;
    options.useProxyEnvironment = false;  // the receiver is on loopback, whatever the environment
    return options;
}

SecurityAlert sampleAlert() {
    SecurityAlert alert;
    alert.timestamp = parseIso8601("2025-03-01T14:05:09.678Z").value();
    alert.transactionId = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    alert.type = ThreatType::credentialLeak;
    alert.severity = AlertSeverity::critical;
    alert.message = "AWS key detected";
    alert.details = "Found \"AKIA...\" in the body";
    alert.url = "https://api.test/upload";
    alert.matchedValue = "AKIA0000000000000000";
    alert.source = "Pattern Detection: AWS Access Key";
    alert.method = "POST";
    alert.excerpt = AlertExcerpt{AlertExcerpt::Part::requestBody, "key=AKIA0000000000000000"};
    alert.acknowledged = true;
    return alert;
}

Json expectedPayload(const SecurityAlert& alert) {
    return Json{
        {"timestamp", "2025-03-01T14:05:09Z"},
        {"severity", "Critical"},
        {"type", "Credential Leak"},
        {"message", "AWS key detected"},
        {"details", "Found \"AKIA...\" in the body"},
        {"alert_id", alert.id.toString()},
        {"transaction_id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"},
        {"source", "morvalen-proxy"},
        {"acknowledged", true},
        {"excerpt", {{"part", "Request Body"}, {"text", "key=AKIA0000000000000000"}}},
    };
}

WebhookConfig enabledFor(std::string url, std::optional<std::string> token = std::nullopt) {
    WebhookConfig config;
    config.enabled = true;
    config.url = std::move(url);
    config.authToken = std::move(token);
    return config;
}

// Waits short enough for a test, in the production policy's shape.
WebhookRetryPolicy quickRetries() { return WebhookRetryPolicy{{std::chrono::milliseconds(20), std::chrono::milliseconds(40)}}; }

// Sends one alert and returns what was printed once the delivery has finished, retries included.
std::string sendAndCapture(const SecurityAlert& alert, const WebhookConfig& config) {
    WebhookManager webhook(direct(), quickRetries());
    ::testing::internal::CaptureStdout();
    webhook.send(alert, config);
    webhook.waitUntilIdle();
    return ::testing::internal::GetCapturedStdout();
}

// The outcomes a webhook reported, in order; they arrive on its thread.
class Outcomes {
public:
    WebhookManager::Outcome record() {
        return [this](bool delivered) {
            std::lock_guard lock(mutex_);
            seen_.push_back(delivered);
        };
    }
    std::vector<bool> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> seen_;
};

TEST(WebhookManager, PayloadHasTheNineMembersAndTheExcerptPrettyPrinted) {
    const SecurityAlert alert = sampleAlert();
    const std::string text = WebhookManager::payload(alert);
    EXPECT_EQ(Json::parse(text), expectedPayload(alert));
    EXPECT_NE(text.find("\n  \"severity\": \"Critical\""), std::string::npos) << text;

    SecurityAlert bare;
    bare.acknowledged = false;
    bare.message = "caf\xC3";  // cut in the middle of a character
    const Json parsed = Json::parse(WebhookManager::payload(bare));
    EXPECT_EQ(parsed.size(), 9u);
    EXPECT_EQ(parsed.at("transaction_id"), "");
    EXPECT_EQ(parsed.at("acknowledged"), false);
    EXPECT_EQ(parsed.at("message"), "caf\xEF\xBF\xBD");
}

TEST(WebhookManager, PostsTheAlertWithTheAuthorizationOnlyWhenATokenIsSet) {
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> authorization;
    };
    const std::vector<Case> cases = {
        {"s3cr3t-token", "Bearer s3cr3t-token"},
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.token.value_or("(none)"));
        TestOrigin receiver([](const OriginRequest&) { return TestOrigin::text(204, ""); });
        const SecurityAlert alert = sampleAlert();

        const std::string printed =
            sendAndCapture(alert, enabledFor(receiver.url("/hooks/alerts?team=1"), testCase.token));

        EXPECT_EQ(printed,
                  "[WebhookManager] Alert delivered to webhook successfully (status: 204)\n");
        ASSERT_EQ(receiver.requests().size(), 1u);
        const OriginRequest seen = receiver.requests().front();
        EXPECT_EQ(seen.requestLine, "POST /hooks/alerts?team=1 HTTP/1.1");
        EXPECT_EQ(seen.header("Content-Type"), "application/json");
        if (testCase.authorization) {
            EXPECT_EQ(seen.header("Authorization"), *testCase.authorization);
        } else {
            EXPECT_EQ(seen.head.find("Authorization"), std::string::npos) << seen.head;
        }
        EXPECT_EQ(Json::parse(seen.body), expectedPayload(alert));
    }
}

TEST(WebhookManager, DisabledOrUnaddressedConfigsPostAndPrintNothing) {
    TestOrigin receiver([](const OriginRequest&) { return TestOrigin::text(200, ""); });
    WebhookConfig disabled = enabledFor(receiver.url("/hook"));
    disabled.enabled = false;
    const WebhookConfig noUrl = enabledFor("");

    for (const auto& config : {disabled, noUrl}) {
        EXPECT_EQ(sendAndCapture(sampleAlert(), config), "");
    }
    EXPECT_TRUE(receiver.requests().empty());
}

TEST(WebhookManager, APostThatFailsIsTriedAgainAndCountsOnlyOnceAnswered2xx) {
    std::atomic<int> answered{0};
    // 500 to the first try, 200 to the second.
    TestOrigin flaky([&answered](const OriginRequest&) {
        return TestOrigin::text(++answered == 1 ? 500 : 200, "{}");
    });
    Outcomes outcomes;
    WebhookManager webhook(direct(), quickRetries());
    ::testing::internal::CaptureStdout();
    webhook.send(sampleAlert(), enabledFor(flaky.url("/hook")), outcomes.record());
    webhook.waitUntilIdle();
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(outcomes.seen(), std::vector<bool>{true});
    ASSERT_EQ(flaky.requests().size(), 2u);
    EXPECT_EQ(flaky.requests()[0].body, flaky.requests()[1].body);
    EXPECT_EQ(printed, "[WebhookManager] Alert delivered to webhook successfully (status: 200)\n");
}

TEST(WebhookManager, APostThatFailsEveryTryIsReportedInOneLineWithoutTheToken) {
    TestOrigin failing([](const OriginRequest& request) {
        if (request.requestLine.find("/binary") != std::string::npos) {
            return TestOrigin::text(502, "\xFF\xFE not text");
        }
        return TestOrigin::text(500, "{\"error\":\n\"boom\"}");
    });
    std::uint16_t closedPort = 0;
    {
        TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        std::string line;  // a trailing "*" matches any rest of the line
        std::size_t posts;
    };
    const std::string prefix = "[WebhookManager] Alert not delivered after 3 tries: ";
    const std::vector<Case> cases = {
        {failing.url("/hook"),
         prefix + "webhook returned error status 500 (response: {\"error\": \"boom\"})", 3},
        {failing.url("/binary"), prefix + "webhook returned error status 502", 3},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/hook",
         prefix + "webhook delivery failed: *", 0},
        {"not a url", "[WebhookManager] Invalid webhook URL: not a url", 0},
        {"/relative/path", "[WebhookManager] Invalid webhook URL: /relative/path", 0},
    };
    std::size_t postedBefore = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        Outcomes outcomes;
        WebhookManager webhook(direct(), quickRetries());
        ::testing::internal::CaptureStdout();
        webhook.send(sampleAlert(), enabledFor(testCase.url, "s3cr3t-token"), outcomes.record());
        webhook.waitUntilIdle();
        const std::string printed = ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(outcomes.seen(), std::vector<bool>{false});
        EXPECT_EQ(printed.find("s3cr3t-token"), std::string::npos) << printed;
        ASSERT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        const std::string line = printed.substr(0, printed.size() - 1);
        if (testCase.line.back() == '*') {
            const std::string start = testCase.line.substr(0, testCase.line.size() - 1);
            EXPECT_EQ(line.rfind(start, 0), 0u) << line;
            EXPECT_GT(line.size(), start.size()) << line;
        } else {
            EXPECT_EQ(line, testCase.line);
        }
        EXPECT_EQ(failing.requests().size() - postedBefore, testCase.posts);
        postedBefore = failing.requests().size();
    }
}

TEST(WebhookManager, AStopCountsThePostsItDidNotSendInOneLine) {
    // Takes every post and never answers.
    TestOrigin hanging([](const OriginRequest&) {
        OriginReply silence;
        silence.hangAfter = true;
        return silence;
    });
    Outcomes outcomes;
    WebhookManager webhook(direct(), quickRetries());
    for (int i = 0; i < 5; ++i) {
        webhook.send(sampleAlert(), enabledFor(hanging.url("/hook")), outcomes.record());
    }
    ASSERT_TRUE(hanging.waitForRequests(1));

    ::testing::internal::CaptureStdout();
    const auto stopping = std::chrono::steady_clock::now();
    webhook.stop(stopping + std::chrono::milliseconds(100));
    const auto took = std::chrono::steady_clock::now() - stopping;
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The post under way is abandoned (libcurl looks at least once a second), not waited for.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(printed, "[WebhookManager] 5 webhook posts not sent\n");
    EXPECT_EQ(outcomes.seen(), std::vector<bool>(5, false));
    EXPECT_EQ(hanging.requests().size(), 1u);
    // Whatever comes after the stop is not sent either.
    webhook.send(sampleAlert(), enabledFor(hanging.url("/hook")), outcomes.record());
    EXPECT_EQ(outcomes.seen(), std::vector<bool>(6, false));
    EXPECT_EQ(hanging.requests().size(), 1u);
}

}  // namespace
}  // namespace morvalen
