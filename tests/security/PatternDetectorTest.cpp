#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "security/Entropy.h"
#include "security/PatternDetector.h"
#include "security/UserCharacters.h"
#include "support/CapturedLog.h"

namespace morvalen {
namespace {

// Token bodies are assembled from parts so that no complete credential sits in the source.
const std::string kAwsKey = std::string("AKIA") + "QYLPMN3K7RZT4WBD";
const std::string kGithubPat = std::string("ghp_") + "8fK2mQ9xLz4RtV7wNc1BpY6dHs3JgE5aUo0i";
const std::string kGithubOauth = std::string("gho_") + "Zq7Lw2Nx9Vb4Kc8Rt1Ym6Pd3Hs5Jf0GaEuTi";
const std::string kGoogleKey = std::string("AIza") + "SyD3kR9vXq2LmN8pT4wB7cF1hJ6gY0eZ_-u";
const std::string kSlackToken = std::string("xoxb-") + "2847561930-5918273645-Qm7xLp2KzR9vNw";
const std::string kStripeKey = std::string("sk_") + "live_51HvQmT8kPz3RxW9bNc";
const std::string kNpmToken = std::string("npm_") + "k3x9q2m7z8w1v4b6n5p0r7t2y8u3i9o4l6j1";
const std::string kPypiToken = std::string("pypi-AgEIcHlwaS5vcmc") +
                               "CJGQ3ZjE2YzM0LTk4ZWItNDU3Yi05YjcxLWQ2MmE1ZTgzNGY0MAACKl";
const std::string kDockerToken = std::string("dckr_pat_") + "Xk9mQ2vL7pZ4wR8tN3bY";
const std::string kGitlabToken = std::string("glpat-") + "Rz8Kq2Wm9Lx4Vn7Tp3Yb";
const std::string kJwt = std::string("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9") +
                         ".eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIn0" +
                         ".SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

struct Detection {
    std::string text;
    std::string pattern;
    std::string matched;
    AlertSeverity severity;
};

class PatternDetectorTest : public ::testing::Test {
protected:
    test::CapturedLog log;  // the skip lines
    PatternDetector detector;

    std::vector<SecurityAlert> detect(const std::string& text) {
        return detector.detectLeaks(text);
    }
};

std::vector<std::string> sources(const std::vector<SecurityAlert>& alerts) {
    std::vector<std::string> result;
    for (const auto& alert : alerts) result.push_back(alert.source.value_or(""));
    return result;
}

TEST_F(PatternDetectorTest, EveryRowFindsItsSecretAndMakesTheAlert) {
    const std::vector<Detection> cases{
        {"{\"key\":\"" + kAwsKey + "\"}", "AWS Access Key", kAwsKey, AlertSeverity::critical},
        {"id " + std::string("A3TX") + "QYLPMN3K7RZT4WBD end", "AWS Access Key",
         std::string("A3TX") + "QYLPMN3K7RZT4WBD", AlertSeverity::critical},
        {"token=" + kGithubPat, "GitHub Personal Access Token", kGithubPat,
         AlertSeverity::critical},
        {"t=" + kGithubOauth, "GitHub OAuth Token", kGithubOauth, AlertSeverity::critical},
        {"key=" + kGoogleKey, "Google API Key", kGoogleKey, AlertSeverity::critical},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIE", "SSH Private Key", "-----BEGIN RSA PRIVATE KEY",
         AlertSeverity::critical},
        {"-----begin openssh private key-----", "SSH Private Key",
         "-----begin openssh private key", AlertSeverity::critical},
        {"slack " + kSlackToken + " ok", "Slack Token", kSlackToken, AlertSeverity::critical},
        {"stripe: " + kStripeKey, "Stripe API Key", kStripeKey, AlertSeverity::critical},
        {"//registry/:_authToken=" + kNpmToken, "NPM Token", kNpmToken, AlertSeverity::critical},
        {"password = " + kPypiToken, "PyPI Token", kPypiToken, AlertSeverity::critical},
        {"docker login -p " + kDockerToken, "Docker Hub Token", kDockerToken, AlertSeverity::high},
        {"PRIVATE-TOKEN: " + kGitlabToken, "GitLab Token", kGitlabToken, AlertSeverity::critical},
        {"jwt=" + kJwt, "JWT Token", kJwt, AlertSeverity::high},
        {"auth: Bearer 8f3kQ9zLmP2xV7wR", "Bearer Token", "Bearer 8f3kQ9zLmP2xV7wR",
         AlertSeverity::high},
        {"x Api-Token\tQ9zLmP2xV7wR8f3k", "Bearer Token", "Api-Token\tQ9zLmP2xV7wR8f3k",
         AlertSeverity::high},
        {"write to jane.doe@acme-corp.io today", "Email Address", "jane.doe@acme-corp.io",
         AlertSeverity::medium},
        {"card: 4111 1111 1111 1111", "Credit Card Number", "4111 1111 1111 1111",
         AlertSeverity::high},
        {"pan=5500-0000-0000-0004", "Credit Card Number", "5500-0000-0000-0004",
         AlertSeverity::high},
        {"ssn: 078-05-1120", "Social Security Number", "078-05-1120", AlertSeverity::high},
        {"social security 219 09 9999", "Social Security Number", "219 09 9999",
         AlertSeverity::high},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto alerts = detect(c.text);
        ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(sources(alerts));
        const SecurityAlert& alert = alerts[0];
        EXPECT_EQ(alert.source, "Pattern Detection: " + c.pattern);
        EXPECT_EQ(alert.message, c.pattern + " detected in traffic");
        EXPECT_EQ(alert.matchedValue, c.matched);
        EXPECT_EQ(alert.details, "Matched pattern: " + c.matched.substr(0, 12) + "...");
        EXPECT_EQ(alert.severity, c.severity);
        EXPECT_EQ(alert.type, c.pattern == "Email Address" ? ThreatType::piiLeak
                                                          : ThreatType::credentialLeak);
        EXPECT_FALSE(alert.url || alert.transactionId || alert.method);
        EXPECT_EQ(alert.excerpt, (AlertExcerpt{AlertExcerpt::Part::requestBody, c.text}));
        EXPECT_FALSE(alert.acknowledged || alert.markedAsFalsePositive);
    }
}

TEST_F(PatternDetectorTest, NearMissesYieldNothing) {
    const std::vector<std::string> texts{
        "",
        std::string("AKIA") + "QYLPMN3K7RZT4WB",             // one character short
        std::string("xAKIA") + "QYLPMN3K7RZT4WBD",           // no word boundary before
        std::string("AKIA") + "QYLPMN3K7RZT4WB0",            // 0 is not base32
        std::string("akia") + "qylpmn3k7rzt4wbd",            // the prefix is upper case only
        std::string("ghp_") + "8fK2mQ9xLz4RtV7wNc1BpY6dHs3JgE5aUo0",  // 35 characters
        "-----BEGIN PUBLIC KEY-----",
        std::string("xoxb-") + "284756193-5918273645-Qm7xLp",  // first number too short
        std::string("pk_") + "live_51HvQmT8kPz3RxW9bNc",       // publishable keys are public
        std::string("sk_") + "live_51HvQm",                    // body too short
        std::string("npm_") + "K3X9Q2M7Z8W1V4B6N5P0R7T2Y8U3I9O4L6J1",  // upper case body
        std::string("pypi-AgEIcHlwaS5vcmc") + "CJGQ3ZjE2YzM0LTk4ZWItNDU3Yi05YjcxLWQ2MmE1ZTgzNGY",
        std::string("dckr_pat_") + "Xk9mQ2vL7pZ4wR8tN3b",    // 19 characters
        std::string("glpat-") + "Rz8Kq2Wm9Lx4Vn7Tp3Y",       // 19 characters
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkw",     // two segments only
        "Bearer short",
        "mail me at jane.doe@acme",                          // no top-level domain
        "card: 4111 1111 1111 1112",                         // fails Luhn
        "card: 4111 1111 1111 111",                          // 15 digits
        "ssn: 900-12-3456",                                  // area 9xx
        "ssn: 000-12-3456",
        "ssn: 666-12-3456",
        "ssn: 078-05 1120",                                  // separators differ
        "number 078-05-1120",                                // no ssn keyword: not examined
        "number 4111 1111 1111 1111",                        // no card keyword: not examined
    };
    for (const auto& text : texts) {
        EXPECT_TRUE(detect(text).empty()) << text;
    }
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(PatternDetectorTest, KnownTestAndPlaceholderValuesAreSkippedWithTheirLine) {
    struct Skip {
        std::string text;
        std::string line;
    };
    const std::string sampleJwt = "eyJhbGciOiJIUzI1NiJ9.eySampleAbCdEfGhIjKlMn.aB3dE5fG7hJ9k";
    const std::vector<Skip> cases{
        {"to user@example.com", "[PatternDetector] Skipping test email: user@example.com"},
        {"to ops@Example.ORG", "[PatternDetector] Skipping test email: ops@Example.ORG"},
        {"to a@test.com", "[PatternDetector] Skipping test email: a@test.com"},
        {"to dev@box.local", "[PatternDetector] Skipping test email: dev@box.local"},
        {"to qa@testing-lab.io", "[PatternDetector] Skipping test email: qa@testing-lab.io"},
        {"to x@mail.invalid", "[PatternDetector] Skipping test email: x@mail.invalid"},
        {"to a@bar.com", "[PatternDetector] Skipping test email: a@bar.com"},
        {"from noreply@example.com", "[PatternDetector] Skipping test email: noreply@example.com"},
        {"from NoReply@acme.io", "[PatternDetector] Skipping noreply email: NoReply@acme.io"},
        {"from no-reply@acme.io", "[PatternDetector] Skipping noreply email: no-reply@acme.io"},
        {"from DoNotReply@acme.io", "[PatternDetector] Skipping noreply email: DoNotReply@acme.io"},
        {"ssn 123-45-6789", "[PatternDetector] Skipping sequential SSN pattern: 123-45-6789"},
        {"ssn 876543210", "[PatternDetector] Skipping sequential SSN pattern: 876543210"},
        {"ssn 111-11-1111", "[PatternDetector] Skipping repeated digit SSN: 111-11-1111"},
        {"t=" + sampleJwt, "[PatternDetector] Skipping example JWT: " + sampleJwt},
        {"t=eyJhbGciOiJIUzI1NiJ9.eyExampleQ2lkIjoxMjM0NTY.aB3dE5fG7hJ9k",
         "[PatternDetector] Skipping example JWT: "
         "eyJhbGciOiJIUzI1NiJ9.eyExampleQ2lkIjoxMjM0NTY.aB3dE5fG7hJ9k"},
        {std::string("AKIA") + "XXXXXXXXXXXXXXXX",
         "[PatternDetector] Skipping placeholder credential: AKIAXXXXXXXXXXXXXXXX"},
        {"Authorization: Bearer YOUR_API_TOKEN",
         "[PatternDetector] Skipping placeholder credential: Bearer YOUR_API_TOKEN"},
        {std::string("sk_") + "test_ReplaceWithYourKey1",
         "[PatternDetector] Skipping placeholder credential: sk_test_ReplaceWithYourKey1"},
        {std::string("glpat-") + "your_token_goes_here_1",
         "[PatternDetector] Skipping placeholder credential: glpat-your_token_goes_here_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        EXPECT_TRUE(detect(c.text).empty()) << ::testing::PrintToString(sources(detect(c.text)));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(PatternDetectorTest, PlaceholderWordsDoNotSkipPersonalData) {
    const auto alerts = detect("card 4111-1111-1111-1111 for xxx.buyer@acme.io");
    EXPECT_EQ(sources(alerts), (std::vector<std::string>{"Pattern Detection: Email Address",
                                                         "Pattern Detection: Credit Card Number"}));
}

TEST_F(PatternDetectorTest, EntropyBelowTheMinimumIsDroppedAndEqualIsAccepted) {
    EXPECT_TRUE(detect("Authorization: Bearer aaaaaaaaaaaa").empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(
        "[PatternDetector] Skipping low entropy match for Bearer Token: 1.50552139050494"));
    EXPECT_TRUE(log.lines()[0].ends_with(" < 2.75"));

    log.clear();
    // Counts 8,2,2,1,1,1,1 over 16 characters: exactly 2.25 bits.
    EXPECT_TRUE(detect("Bearer aaaaaaa12").empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "[PatternDetector] Skipping low entropy match for Bearer Token: 2.25 < 2.75"});

    log.clear();
    detect(std::string("AKIA") + "AAAAAAAAAAAAAAAA");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with(
        "[PatternDetector] Skipping low entropy match for AWS Access Key: 0.56899559358928"));
    EXPECT_TRUE(log.lines()[0].ends_with(" < 3.0"));

    // Counts 4,4,2,2,1,1,1,1 over 16 characters: exactly 2.75 bits, the minimum itself.
    log.clear();
    const auto alerts = detect("Bearer eerr1yyzz");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].matchedValue, "Bearer eerr1yyzz");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PatternDetectorTest, SameValueTwiceInOneTextIsOneAlertButEachCallStandsAlone) {
    const std::string text = kAwsKey + " and again " + kAwsKey + " card 4111111111111111 " +
                             "card 4111111111111111";
    EXPECT_EQ(detect(text).size(), 2u);
    EXPECT_EQ(detect(text).size(), 2u);

    // A skipped value is recorded before it is skipped: its line is written once.
    log.clear();
    detect("Bearer aaaaaaaaaaaa, again Bearer aaaaaaaaaaaa");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PatternDetectorTest, AlertsComeInTableOrderThenMatchOrder) {
    const std::string text = "ssn 078-05-1120 mail zed@acme.io ann@acme.io key " + kAwsKey +
                             " Bearer 8f3kQ9zLmP2xV7wR";
    const auto alerts = detect(text);
    EXPECT_EQ(sources(alerts),
              (std::vector<std::string>{"Pattern Detection: AWS Access Key",
                                        "Pattern Detection: Bearer Token",
                                        "Pattern Detection: Email Address",
                                        "Pattern Detection: Email Address",
                                        "Pattern Detection: Social Security Number"}));
    EXPECT_EQ(alerts[2].matchedValue, "zed@acme.io");
    EXPECT_EQ(alerts[3].matchedValue, "ann@acme.io");
}

TEST_F(PatternDetectorTest, DetailsCountUserPerceivedCharacters) {
    const auto alerts = detect("Token çàéèêëîïôöùû1234");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].details, "Matched pattern: Token çàéèêë...");
    EXPECT_EQ(alerts[0].matchedValue, "Token çàéèêëîïôöùû1234");

    const auto shortMatch = detect("mail a@b.io");
    ASSERT_EQ(shortMatch.size(), 1u);
    EXPECT_EQ(shortMatch[0].details, "Matched pattern: a@b.io...");
}

TEST_F(PatternDetectorTest, NonAsciiDigitsNeverCountAsCardDigits) {
    // Arabic-Indic digits match \d, but the Luhn test only counts 0-9.
    EXPECT_TRUE(detect("card ٤١١١ ١١١١ ١١١١ ١١١١").empty());
}

TEST_F(PatternDetectorTest, InvalidUtf8AroundASecretDoesNotHideIt) {
    const auto alerts = detect("\xff\xfe key=" + kAwsKey + " \xc3");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].matchedValue, kAwsKey);
}

TEST_F(PatternDetectorTest, PathologicalTextsFinish) {
    const auto repeat = [](const std::string& unit, std::size_t count) {
        std::string text;
        text.reserve(unit.size() * count);
        for (std::size_t i = 0; i < count; ++i) text += unit;
        return text;
    };
    const std::vector<std::string> texts{
        repeat("a.", 200'000) + "@a.a",
        repeat("a@", 200'000),
        repeat("ey", 200'000) + ".ey",
        "card " + repeat("1234 ", 100'000),
        "ssn " + repeat("123-", 100'000),
        repeat("Bearer Token ", 50'000),
        repeat("-----BEGIN ", 50'000) + repeat("A", 100'000),
        "xoxb-" + repeat("1234567890-", 50'000),
        "pypi-AgEIcHlwaS5vcmc" + repeat("a", 500'000),
        repeat("sk_live_", 50'000),
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        detect(text);
        for (const auto& line : log.lines()) {
            EXPECT_FALSE(line.starts_with("[PatternDetector] Match error")) << line;
        }
        log.clear();
    }
}

TEST_F(PatternDetectorTest, ConcurrentCallsGiveTheSameAnswer) {
    const std::string text = "Bearer 8f3kQ9zLmP2xV7wR " + kAwsKey + " jane@acme.io";
    const auto expected = sources(detect(text));
    ASSERT_EQ(expected.size(), 3u);
    std::vector<std::vector<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) result = sources(detector.detectLeaks(text));
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(EntropyTest, CountsUserPerceivedCharacters) {
    const CharacterSplitter splitter;
    Pcre2MatchScratch scratch;
    const auto entropyOf = [&](std::string_view text) {
        return shannonEntropy(splitter.split(text, scratch));
    };
    EXPECT_EQ(entropyOf(""), 0.0);
    EXPECT_EQ(entropyOf("aaaa"), 0.0);
    EXPECT_EQ(entropyOf("abab"), 1.0);
    EXPECT_DOUBLE_EQ(entropyOf("0123456789"), std::log2(10.0));
    EXPECT_EQ(entropyOf("éé"), 0.0);                  // two characters, four bytes
    EXPECT_EQ(entropyOf("e\u0301e\u0301"), 0.0);      // letter with combining accent
    EXPECT_EQ(entropyOf("\r\n\r\n"), 0.0);            // CR LF is one character
    EXPECT_EQ(entropyOf("\xff\xfe"), 1.0);            // each stray byte stands alone
    EXPECT_EQ(splitter.split("añb", scratch).size(), 3u);
}

TEST(EntropyTest, DecimalTextIsShortestWithAPoint) {
    EXPECT_EQ(shortestDecimalText(3.0), "3.0");
    EXPECT_EQ(shortestDecimalText(2.75), "2.75");
    EXPECT_EQ(shortestDecimalText(0.0), "0.0");
    EXPECT_EQ(shortestDecimalText(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(shortestDecimalText(std::log2(10.0)), "3.321928094887362");
}

}  // namespace
}  // namespace morvalen
