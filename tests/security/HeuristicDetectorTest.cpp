#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "security/HeuristicDetector.h"
#include "security/Levenshtein.h"
#include "security/RegistrableName.h"

namespace morvalen {
namespace {

using Headers = std::map<std::string, std::string>;

const HeuristicDetector& detector() {
    static const HeuristicDetector instance;
    return instance;
}

std::vector<SecurityAlert> analyze(const std::string& url, const Headers& headers = {},
                                   const std::string& body = "") {
    return detector().analyzeURL(url, headers, body);
}

std::vector<std::string> sources(const std::vector<SecurityAlert>& alerts) {
    std::vector<std::string> result;
    for (const auto& alert : alerts) result.push_back(alert.source.value_or(""));
    return result;
}

TEST(LevenshteinTest, ClassicEditDistance) {
    EXPECT_EQ(levenshteinDistance("", "abc"), 3u);
    EXPECT_EQ(levenshteinDistance("abc", ""), 3u);
    EXPECT_EQ(levenshteinDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(levenshteinDistance("github.com", "githb.com"), 1u);
    EXPECT_EQ(levenshteinDistance("github.com", "gitlab.com"), 2u);
    EXPECT_EQ(levenshteinDistance("flaw", "lawn"), 2u);
}

TEST(HeuristicDetectorTest, TyposquattingReportsTheFirstTargetWithinTwoEdits) {
    struct Case {
        std::string host;
        std::optional<std::string> target;
        int distance;
    };
    const std::vector<Case> cases{
        {"githb.com", "github.com", 1},
        {"a.github.com", std::nullopt, 0},  // GitHub's own sub-domain, though two edits away
        {"githab.com", "github.com", 1},  // one edit from GitHub and GitLab: the first listed wins
        {"gitlbb.com", "github.com", 2},  // first in list order, not the closest (GitLab is 1)
        {"gogle.com", "google.com", 1},
        {"pypl.org", "pypi.org", 1},
        {"console.aws.amazom.com", "console.aws.amazon.com", 1},
        {"github.com", std::nullopt, 0},
        {"gitlab.com", std::nullopt, 0},  // two edits from GitHub, but listed itself
        {"aws.amazon.com", std::nullopt, 0},
        {"api.github.com", std::nullopt, 0},
        {"example.org", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto alerts = analyze("https://" + c.host + "/login");
        if (!c.target) {
            EXPECT_TRUE(alerts.empty()) << ::testing::PrintToString(sources(alerts));
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u);
        const SecurityAlert& alert = alerts[0];
        EXPECT_EQ(alert.type, ThreatType::supplyChain);
        EXPECT_EQ(alert.severity, AlertSeverity::high);
        EXPECT_EQ(alert.message, "Possible typosquatting detected");
        EXPECT_EQ(alert.details, "Domain '" + c.host + "' is suspiciously similar to '" +
                                     *c.target + "' (edit distance: " + std::to_string(c.distance) +
                                     ")");
        EXPECT_EQ(alert.matchedValue, c.host);
        EXPECT_EQ(alert.source, "Heuristic Detection: Typosquatting");
        EXPECT_FALSE(alert.url || alert.transactionId || alert.method || alert.excerpt);
    }
}

TEST(HeuristicDetectorTest, ABrandsOwnNameUnderAnotherSuffixIsNoLookAlike) {
    struct Case {
        std::string host;
        bool flagged;
    };
    const std::vector<Case> cases{
        {"google.ca", false},     {"google.co.uk", false}, {"google.co", false},
        {"github.io", false},     {"gitlab.io", false},    {"amazon.co", false},
        {"GitHub.IO", false},     {"google.com.", false},
        // The exemption needs the registrable name's label itself, not something near it.
        {"gogle.co", true},       {"githb.co", true},      {"githubb.com", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(!analyze("https://" + c.host + "/").empty(), c.flagged);
    }
}

TEST(RegistrableNameTest, TheLabelBeforeThePublicSuffix) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"google.co.uk", "google"}, {"maps.google.com", "google"}, {"user.github.io", "github"},
        {"shop.amazon.com.au", "amazon"}, {"example.ne.jp", "example"}, {"co.uk", "co"},
        {"bbc.uk", "bbc"}, {"localhost", ""}, {"github.com.", "github"}};
    for (const auto& [host, label] : cases) EXPECT_EQ(registrableLabel(host), label) << host;
}

TEST(HeuristicDetectorTest, HostCaseDoesNotChangeTheDistanceButIsShownAsWritten) {
    const auto alerts = analyze("http://user@GitHb.COM:8080/x");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].details,
              "Domain 'GitHb.COM' is suspiciously similar to 'github.com' (edit distance: 1)");
    EXPECT_EQ(alerts[0].matchedValue, "GitHb.COM");
    EXPECT_TRUE(analyze("https://GitHub.com/").empty());
}

TEST(HeuristicDetectorTest, SuspiciousTopLevelDomains) {
    const std::vector<std::pair<std::string, std::string>> flagged{
        {"login-paypal.tk", ".tk"}, {"anything.cc", ".cc"},
        {"EVIL.Top", ".top"},       {"files.example.download", ".download"},
        {"x.click", ".click"},      {"a.b.pw", ".pw"},
    };
    for (const auto& [host, tld] : flagged) {
        SCOPED_TRACE(host);
        const auto alerts = analyze("https://" + host + "/");
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].type, ThreatType::maliciousURL);
        EXPECT_EQ(alerts[0].severity, AlertSeverity::medium);
        EXPECT_EQ(alerts[0].message, "Suspicious TLD detected");
        EXPECT_EQ(alerts[0].details, "Domain '" + host + "' uses rare/suspicious TLD '" + tld +
                                         "' often associated with phishing and malware");
        EXPECT_EQ(alerts[0].matchedValue, tld);
        EXPECT_EQ(alerts[0].source, "Heuristic Detection: Suspicious TLD");
    }
    for (const std::string host : {"tk.example.com", "shop.cck", "my.blink"}) {
        EXPECT_TRUE(analyze("https://" + host + "/").empty()) << host;
    }
}

TEST(HeuristicDetectorTest, ExfiltrationEndpointWithAndWithoutCiCdVariables) {
    const std::string host = "abc123.webhook.site";
    const std::string url = "https://" + host + "/hook";

    const auto withToken = analyze(url, {{"Content-Type", "text/plain"}}, "github_token=abc");
    ASSERT_EQ(withToken.size(), 1u);
    EXPECT_EQ(withToken[0].type, ThreatType::supplyChain);
    EXPECT_EQ(withToken[0].severity, AlertSeverity::critical);
    EXPECT_EQ(withToken[0].message,
              "Possible supply chain attack - CI/CD token exfiltration detected");
    EXPECT_EQ(withToken[0].details, "Traffic to known exfiltration domain '" + host +
                                        "' contains CI/CD variable 'GITHUB_TOKEN'");
    EXPECT_EQ(withToken[0].matchedValue, "GITHUB_TOKEN");
    EXPECT_EQ(withToken[0].source, "Heuristic Detection: CI/CD Token Exfiltration");

    const auto plain = analyze(url, {{"Content-Type", "text/plain"}}, "hello");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].severity, AlertSeverity::high);
    EXPECT_EQ(plain[0].message, "Traffic to known exfiltration endpoint");
    EXPECT_EQ(plain[0].details, "Request sent to '" + host +
                                    "' which is commonly used for data exfiltration and security "
                                    "testing");
    EXPECT_EQ(plain[0].matchedValue, host);
    EXPECT_EQ(plain[0].source, "Heuristic Detection: Known Exfiltration Endpoint");

    // Where the variable name sits does not matter; the first listed variable is named.
    struct Case {
        std::string url;
        Headers headers;
        std::string body;
        std::string variable;
    };
    const std::vector<Case> cases{
        {"https://x.oast.interact.sh/?k=aws_access_key_id", {}, "", "AWS_ACCESS_KEY_ID"},
        {"https://burpcollaborator.net/", {{"X-Npm_Token", "1"}}, "", "NPM_TOKEN"},
        {"https://eo.requestcatcher.com/", {{"X-Data", "heroku_api_key"}}, "", "HEROKU_API_KEY"},
        {"https://abc.m.pipedream.net/", {}, "NPM_TOKEN=1&GITHUB_TOKEN=2", "GITHUB_TOKEN"},
        {"https://canarytokens.com/t",
         {},
         "AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY",
         "AWS_SECRET_ACCESS_KEY"},
        {"https://requestbin.com/r", {}, "gcp_service_key", "GCP_SERVICE_KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto alerts = analyze(c.url, c.headers, c.body);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].matchedValue, c.variable);
    }
    EXPECT_TRUE(analyze("https://webhooks.example.org/", {}, "GITHUB_TOKEN").empty());
}

TEST(HeuristicDetectorTest, OneRequestCanYieldSeveralAlertsInFixedOrder) {
    // The brand's own name under an abuse-prone TLD: no look-alike, but still the TLD.
    EXPECT_EQ(sources(analyze("https://gitlab.cc/")),
              (std::vector<std::string>{"Heuristic Detection: Suspicious TLD"}));
    EXPECT_EQ(sources(analyze("https://a.interact.sh.xyz/", {}, "SLACK_WEBHOOK")),
              (std::vector<std::string>{"Heuristic Detection: Suspicious TLD",
                                        "Heuristic Detection: CI/CD Token Exfiltration"}));
}

TEST(HeuristicDetectorTest, UrlsWithoutAHostYieldNothing) {
    for (const std::string url : {"/api/v1/users", "", "not a url", "githb.com"}) {
        EXPECT_TRUE(analyze(url, {}, "GITHUB_TOKEN").empty()) << url;
    }
}

}  // namespace
}  // namespace morvalen
