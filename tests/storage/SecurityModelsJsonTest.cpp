#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/SecurityModelsJson.h"

namespace morvalen {
namespace {

using Json = nlohmann::ordered_json;

Json encodeDate(TimePoint t) { return formatIso8601(t); }

std::optional<TimePoint> decodeDate(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return parseIso8601(json.get<std::string>());
}

std::vector<std::string> memberNames(const Json& json) {
    std::vector<std::string> names;
    for (const auto& item : json.items()) names.push_back(item.key());
    return names;
}

SecurityAlert minimalAlert() {
    SecurityAlert alert;
    alert.timestamp = *parseIso8601("2024-05-01T09:30:12Z");
    alert.type = ThreatType::credentialLeak;
    alert.severity = AlertSeverity::critical;
    alert.message = "Credential leak detected";
    alert.details = "An AWS access key was found in the request body";
    return alert;
}

SecurityAlert fullAlert() {
    SecurityAlert alert = minimalAlert();
    alert.transactionId = Uuid::random();
    alert.url = "https://api.test/upload";
    alert.matchedValue = "AKIAABCDEFGHIJKLMNOP";
    alert.source = "Pattern Detection: AWS Access Key";
    alert.method = "POST";
    alert.excerpt = AlertExcerpt{AlertExcerpt::Part::requestBody, "key=AKIAABCDEFGHIJKLMNOP"};
    alert.acknowledged = true;
    alert.markedAsFalsePositive = true;
    return alert;
}

TEST(SecurityModelsJsonTest, AlertWithoutOptionalsHasOnlyTheEightRequiredMembers) {
    const SecurityAlert alert = minimalAlert();
    const Json json = encodeSecurityAlert(alert, encodeDate);
    EXPECT_EQ(memberNames(json),
              (std::vector<std::string>{"id", "timestamp", "type", "severity", "message", "details",
                                        "acknowledged", "markedAsFalsePositive"}));
    EXPECT_EQ(json["id"], alert.id.toString());
    EXPECT_EQ(json["timestamp"], "2024-05-01T09:30:12Z");
    EXPECT_EQ(json["type"], "Credential Leak");
    EXPECT_EQ(json["severity"], "Critical");
    EXPECT_EQ(decodeSecurityAlert(json, decodeDate), alert);
}

TEST(SecurityModelsJsonTest, FullAlertKeepsDeclarationOrderAndRoundTrips) {
    const SecurityAlert alert = fullAlert();
    const Json json = encodeSecurityAlert(alert, encodeDate);
    EXPECT_EQ(memberNames(json),
              (std::vector<std::string>{"id", "timestamp", "transactionId", "type", "severity",
                                        "message", "details", "url", "matchedValue", "source",
                                        "method", "excerpt", "acknowledged", "markedAsFalsePositive"}));
    EXPECT_EQ(json["excerpt"], (Json{{"part", "Request Body"}, {"text", "key=AKIAABCDEFGHIJKLMNOP"}}));
    EXPECT_EQ(json["transactionId"], alert.transactionId->toString());
    EXPECT_EQ(decodeSecurityAlert(json, decodeDate), alert);
}

TEST(SecurityModelsJsonTest, AlertDecodingRejectsBrokenRecords) {
    const Json valid = encodeSecurityAlert(fullAlert(), encodeDate);
    struct Case {
        const char* what;
        const char* member;
        Json value;  // null: remove the member
    };
    const std::vector<Case> cases{
        {"missing id", "id", nullptr},
        {"missing timestamp", "timestamp", nullptr},
        {"missing type", "type", nullptr},
        {"missing severity", "severity", nullptr},
        {"missing message", "message", nullptr},
        {"missing details", "details", nullptr},
        {"missing acknowledged", "acknowledged", nullptr},
        {"missing markedAsFalsePositive", "markedAsFalsePositive", nullptr},
        {"unknown severity", "severity", "Severe"},
        {"lower-case severity", "severity", "critical"},
        {"unknown type", "type", "Malware"},
        {"id not a UUID", "id", "not-a-uuid"},
        {"transactionId not a UUID", "transactionId", "42"},
        {"date the decoder refuses", "timestamp", "yesterday"},
        {"url not text", "url", 5},
        {"excerpt not an object", "excerpt", "key=AKIA"},
        {"excerpt of an unknown part", "excerpt", Json{{"part", "Response Body"}, {"text", "x"}}},
        {"excerpt without text", "excerpt", Json{{"part", "Request Body"}}},
        {"flag not boolean", "acknowledged", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json broken = valid;
        if (c.value.is_null()) {
            broken.erase(c.member);
        } else {
            broken[c.member] = c.value;
        }
        EXPECT_EQ(decodeSecurityAlert(broken, decodeDate), std::nullopt);
    }
    EXPECT_EQ(decodeSecurityAlert(Json::array(), decodeDate), std::nullopt);
}

TEST(SecurityModelsJsonTest, AlertDecodingReadsRawValuesAndNullOptionals) {
    Json json = encodeSecurityAlert(minimalAlert(), encodeDate);
    json["type"] = "PII Leak";
    json["severity"] = "Low";
    json["url"] = nullptr;
    const auto alert = decodeSecurityAlert(json, decodeDate);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->type, ThreatType::piiLeak);
    EXPECT_EQ(alert->severity, AlertSeverity::low);
    EXPECT_EQ(alert->url, std::nullopt);
}

TEST(SecurityModelsJsonTest, FilterRuleRoundTripsAndNeedsEveryMember) {
    FilterRule rule;
    rule.pattern = "sk_live_[0-9a-zA-Z]{24}";
    rule.action = SecurityAction::block;
    rule.enabled = false;
    rule.category = ThreatType::supplyChain;
    const Json json = encodeFilterRule(rule);
    EXPECT_EQ(json.dump(), R"({"id":")" + rule.id.toString() +
                               R"(","pattern":"sk_live_[0-9a-zA-Z]{24}","action":"Block Request",)"
                               R"("enabled":false,"category":"Supply Chain Attack"})");
    EXPECT_EQ(decodeFilterRule(json), rule);

    for (const char* member : {"id", "pattern", "action", "enabled", "category"}) {
        SCOPED_TRACE(member);
        Json broken = json;
        broken.erase(member);
        EXPECT_EQ(decodeFilterRule(broken), std::nullopt);
    }
    Json unknownAction = json;
    unknownAction["action"] = "Quarantine";
    EXPECT_EQ(decodeFilterRule(unknownAction), std::nullopt);
}

TEST(SecurityModelsJsonTest, WebhookConfigEncodingAndRequiredMembers) {
    const WebhookConfig defaults;
    EXPECT_EQ(encodeWebhookConfig(defaults).dump(),
              R"({"enabled":false,"url":"","severityFilter":["Critical","High"]})");
    EXPECT_EQ(decodeWebhookConfig(encodeWebhookConfig(defaults)), defaults);

    WebhookConfig config;
    config.enabled = true;
    config.url = "https://hooks.test/alerts";
    config.authToken = "token-1";
    config.severityFilter = {AlertSeverity::medium};
    const Json json = encodeWebhookConfig(config);
    EXPECT_EQ(json.dump(), R"({"enabled":true,"url":"https://hooks.test/alerts",)"
                           R"("authToken":"token-1","severityFilter":["Medium"]})");
    EXPECT_EQ(decodeWebhookConfig(json), config);

    Json noFilter = json;
    noFilter["severityFilter"] = Json::array();
    ASSERT_TRUE(decodeWebhookConfig(noFilter));
    EXPECT_TRUE(decodeWebhookConfig(noFilter)->severityFilter.empty());

    for (const char* member : {"enabled", "url", "severityFilter"}) {
        SCOPED_TRACE(member);
        Json broken = json;
        broken.erase(member);
        EXPECT_EQ(decodeWebhookConfig(broken), std::nullopt);
    }
    Json unknownSeverity = json;
    unknownSeverity["severityFilter"] = Json::array({"Critical", "Urgent"});
    EXPECT_EQ(decodeWebhookConfig(unknownSeverity), std::nullopt);
    Json tokenNotText = json;
    tokenNotText["authToken"] = 7;
    EXPECT_EQ(decodeWebhookConfig(tokenNotText), std::nullopt);
}

}  // namespace
}  // namespace morvalen
