#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "security/PatternDetector.h"
#include "security/ScanText.h"

namespace morvalen {
namespace {

TEST(ScanTextTest, BodyUrlAndHeaderLinesAreSeparatedByLineFeeds) {
    EXPECT_EQ(buildScanText("a=1", "http://api.test/x", {{"Accept", "*/*"}, {"Host", "api.test"}}),
              "a=1\nhttp://api.test/x\nAccept: */*\nHost: api.test");
    EXPECT_EQ(buildScanText("", "http://api.test/", {}), "\nhttp://api.test/\n");
}

TEST(ScanTextTest, SecretsAtEveryPartEdgeAreFound) {
    const PatternDetector detector;
    const std::string key = std::string("AKIA") + "QYLPMN3K7RZT4WBD";
    // A body ending in a key used to run into the URL's scheme and lose its word boundary.
    const auto inBody = detector.detectLeaks(buildScanText("key=" + key, "https://api.test/", {}));
    ASSERT_EQ(inBody.size(), 1u);
    EXPECT_EQ(inBody[0].matchedValue, key);

    const auto inHeader = detector.detectLeaks(
        buildScanText("", "https://api.test/", {{"X-Api-Key", key}, {"Accept", "*/*"}}));
    ASSERT_EQ(inHeader.size(), 1u);
    EXPECT_EQ(inHeader[0].matchedValue, key);
}

using Headers = std::map<std::string, std::string>;

std::string percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

TEST(ScanTextTest, EncodedSecretsAreFoundInTheirDecodedForm) {
    const PatternDetector detector;
    const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    const Headers json = {{"Content-Type", "application/json"}};
    const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu";
    struct Case {
        std::string name;
        std::string body;
        std::string url;
        Headers headers;
        std::string source;
        std::string matched;
    };
    const std::vector<Case> cases = {
        {"escaped @ in the query", "", "https://api.test/signup?mail=alice%40acme-mail.com", {},
         "Email Address", "alice@acme-mail.com"},
        {"escaped key in the path", "", "https://api.test/%41KIAQYLPMN3K7RZT4WBD/x", {},
         "AWS Access Key", "AKIAQYLPMN3K7RZT4WBD"},
        {"form post with an escaped @", "next=%2F&email=alice%40acme-mail.com", "https://a.test/",
         form, "Email Address", "alice@acme-mail.com"},
        {"private key in a form post", "key=" + percentEncoded(pem), "https://a.test/", form,
         "SSH Private Key", "-----BEGIN RSA PRIVATE KEY"},
        {"form spaces as '+'", "key=-----BEGIN+RSA+PRIVATE+KEY-----", "https://a.test/",
         {{"content-type", "Application/X-WWW-Form-Urlencoded; charset=utf-8"}}, "SSH Private Key",
         "-----BEGIN RSA PRIVATE KEY"},
        {"JSON \\u escape", R"({"email":"alice\u0040acme-mail.com"})", "https://a.test/", json,
         "Email Address", "alice@acme-mail.com"},
        {"JSON escape inside a key", R"({"k":"AKIA\u0051YLPMN3K7RZT4WBD"})", "https://a.test/", json,
         "AWS Access Key", "AKIAQYLPMN3K7RZT4WBD"},
        {"JSON escaped slash in a token",
         R"({"id_token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.Sfl\/KxwRJSMeKKF2QT4fwpM"})",
         "https://a.test/", json, "JWT Token",
         "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.Sfl/KxwRJSMeKKF2QT4fwpM"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto alerts = detector.detectLeaks(buildRequestScanText(item.body, item.url, item.headers));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].source, "Pattern Detection: " + item.source);
        EXPECT_EQ(alerts[0].matchedValue, item.matched);
    }
}

TEST(ScanTextTest, CardKeywordsCountInTheBodyAndUrlNotInHeaderLines) {
    const PatternDetector detector;
    const std::string number = "4111 1111 1111 1111";  // passes the Luhn check
    const Headers ordinary = {{"Accept", "*/*"}, {"Access-Control-Request-Method", "POST"}};
    struct Case {
        std::string body;
        std::string url;
        Headers headers;
        bool found;
    };
    const std::vector<Case> cases = {
        {"order " + number, "https://shop.test/checkout", ordinary, false},
        {"card " + number, "https://shop.test/checkout", ordinary, true},
        {"order " + number, "https://shop.test/cc/checkout", ordinary, true},
        // The number may sit in a header once the body or URL names a card.
        {"card on file", "https://shop.test/", {{"X-Pan", number}}, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.body + " " + item.url);
        const auto alerts = detector.detectLeaks(buildRequestScanText(item.body, item.url, item.headers));
        EXPECT_EQ(alerts.size(), item.found ? 1u : 0u);
    }
}

TEST(ScanTextTest, TokensInTheAuthorizationValueAreCredentialsInUse) {
    const PatternDetector detector;
    const std::string jwt =
        "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI4Qk3vT2pLm9XqR7sYwZ1c.Zk4Tn8QpL2mX7rV1sW9yB3dF";
    const std::string opaque = "Qx7Lm2Pv9Rk4Tz8Wn3Bc6Hd1Jf5Gs0Ya";
    const std::string aws = std::string("AKIA") + "QYLPMN3K7RZT4WBD";
    const Headers plain = {{"Accept", "application/json"}};
    struct Case {
        std::string name;
        std::string body;
        std::string url;
        Headers headers;
        std::vector<std::string> sources;  // in table order
    };
    const std::vector<Case> cases = {
        {"bearer JWT in Authorization", "", "https://api.test/v1/me",
         {{"Authorization", "Bearer " + jwt}}, {}},
        {"opaque bearer in Authorization", "", "https://api.test/v1/me",
         {{"Authorization", "Bearer " + opaque}}, {}},
        {"lower-case header name, bare JWT", "", "https://api.test/v1/me",
         {{"authorization", jwt}}, {}},
        {"JWT in the body", R"({"token":")" + jwt + R"("})", "https://api.test/v1/login", plain,
         {"JWT Token"}},
        {"bearer in the body", "Authorization: Bearer " + opaque, "https://api.test/v1/x", plain,
         {"Bearer Token"}},
        {"JWT in the URL", "", "https://api.test/cb?id_token=" + jwt, plain, {"JWT Token"}},
        {"bearer in an X- header", "", "https://api.test/v1/me",
         {{"X-Forwarded-Authorization", "Bearer " + opaque}}, {"Bearer Token"}},
        {"same JWT in Authorization and an X- header", "", "https://api.test/v1/me",
         {{"Authorization", "Bearer " + jwt}, {"X-Id-Token", jwt}}, {"JWT Token"}},
        {"AWS key in Authorization", "", "https://api.test/v1/me",
         {{"Authorization", "AWS " + aws + ":c2lnbmF0dXJl"}}, {"AWS Access Key"}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const auto alerts =
            detector.detectLeaks(buildRequestScanText(item.body, item.url, item.headers));
        std::vector<std::string> sources;
        for (const SecurityAlert& alert : alerts) {
            sources.push_back(alert.source.value_or("").substr(std::string("Pattern Detection: ").size()));
        }
        EXPECT_EQ(sources, item.sources);
    }
}

TEST(ScanTextTest, AUuidWhoseLeadingGroupsAreDigitsIsNotACardNumber) {
    const PatternDetector detector;
    // 4111111111111111 passes the Luhn check.
    const auto inUuid = detector.detectLeaks(buildRequestScanText(
        R"({"card":"41111111-1111-1111-a3f2-9c0d4e5b6a7f"})", "https://shop.test/", {}));
    EXPECT_TRUE(inUuid.empty());
    const auto alone = detector.detectLeaks(
        buildRequestScanText(R"({"card":"4111-1111-1111-1111"})", "https://shop.test/", {}));
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0].matchedValue, "4111-1111-1111-1111");
}

}  // namespace
}  // namespace morvalen
