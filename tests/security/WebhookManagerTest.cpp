#include <gtest/gtest.h>

#include <map>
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
    alert.requestHeaders = std::map<std::string, std::string>{{"Cookie", "session=1"}};
    alert.requestBody = "key=AKIA0000000000000000";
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
    };
}

WebhookConfig enabledFor(std::string url, std::optional<std::string> token = std::nullopt) {
    WebhookConfig config;
    config.enabled = true;
    config.url = std::move(url);
    config.authToken = std::move(token);
    return config;
}

// Sends one alert and returns what was printed once the delivery has finished.
std::string sendAndCapture(const SecurityAlert& alert, const WebhookConfig& config) {
    WebhookManager webhook(direct());
    ::testing::internal::CaptureStdout();
    webhook.send(alert, config);
    webhook.waitUntilIdle();
    return ::testing::internal::GetCapturedStdout();
}

TEST(WebhookManager, PayloadHasTheNineMembersPrettyPrinted) {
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

TEST(WebhookManager, FailuresArePrintedWithoutTheToken) {
    TestOrigin failing([](const OriginRequest& request) {
        if (request.requestLine.find("/binary") != std::string::npos) {
            return TestOrigin::text(502, "\xFF\xFE not text");
        }
        return TestOrigin::text(500, "{\"error\":\"boom\"}");
    });
    std::uint16_t closedPort = 0;
    {
        TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        std::vector<std::string> lines;  // a trailing "*" matches any rest of the line
    };
    const std::vector<Case> cases = {
        {failing.url("/hook"),
         {"[WebhookManager] Webhook returned error status 500",
          "[WebhookManager] Response: {\"error\":\"boom\"}"}},
        {failing.url("/binary"), {"[WebhookManager] Webhook returned error status 502"}},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/hook",
         {"[WebhookManager] Webhook delivery failed: *"}},
        {"not a url", {"[WebhookManager] Invalid webhook URL: not a url"}},
        {"/relative/path", {"[WebhookManager] Invalid webhook URL: /relative/path"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.url);
        const std::string printed =
            sendAndCapture(sampleAlert(), enabledFor(testCase.url, "s3cr3t-token"));

        EXPECT_EQ(printed.find("s3cr3t-token"), std::string::npos) << printed;
        std::vector<std::string> lines;
        for (std::size_t start = 0; start < printed.size();) {
            const auto end = printed.find('\n', start);
            lines.push_back(printed.substr(start, end - start));
            start = end == std::string::npos ? printed.size() : end + 1;
        }
        ASSERT_EQ(lines.size(), testCase.lines.size()) << printed;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& expected = testCase.lines[i];
            if (expected.back() == '*') {
                const std::string prefix = expected.substr(0, expected.size() - 1);
                EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
                EXPECT_GT(lines[i].size(), prefix.size()) << lines[i];
            } else {
                EXPECT_EQ(lines[i], expected);
            }
        }
    }
}

}  // namespace
}  // namespace morvalen
