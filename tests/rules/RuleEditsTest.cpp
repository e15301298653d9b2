#include <gtest/gtest.h>

#include <variant>

#include "rules/RuleEdits.h"

namespace morvalen {
namespace {

ActiveRule active(RuleAction action, std::string url = {}) {
    Rule rule;
    rule.match.url = std::move(url);
    rule.action = std::move(action);
    auto made = RuleSet::make({rule});
    EXPECT_TRUE(std::holds_alternative<RuleSet>(made));
    std::shared_ptr<const Pcre2Regex> regex;
    if (const auto* replace = std::get_if<ReplaceBodyAction>(&rule.action); replace && replace->regex) {
        regex = std::make_shared<const Pcre2Regex>(replace->find);
    }
    return ActiveRule(rule, 0, regex);
}

struct RemoteCase {
    const char* glob;
    const char* to;
    const char* url;
    const char* mapped;
};

TEST(MapRemoteTest, ReplacesSchemeHostPortAndTheGlobsFixedPathPrefix) {
    const RemoteCase cases[] = {
        {"", "http://127.0.0.1:9000/", "https://api.example.com/v1/users?id=3", "http://127.0.0.1:9000/v1/users?id=3"},
        {"", "http://staging.test/base", "https://api.example.com/v1/users", "http://staging.test/base/v1/users"},
        {"", "https://staging.test", "http://api.example.com/", "https://staging.test/"},
        {"https://api.example.com/v1/*", "http://b.test:81/v2/", "https://api.example.com/v1/users?x", "http://b.test:81/v2/users?x"},
        {"https://api.example.com/v1/*", "http://b.test/", "https://api.example.com/v1/users", "http://b.test/users"},
        {"https://API.example.com/v1*", "http://b.test/v2", "https://api.example.com/v1/users", "http://b.test/v2/users"},
        {"https://api.example.com/exact", "http://b.test/other", "https://api.example.com/exact", "http://b.test/other"},
        {"http://127.0.0.1:*/local*", "http://[::1]:9000/", "http://127.0.0.1:8080/local/x", "http://[::1]:9000/local/x"},
        {"*/api/*", "http://b.test/", "http://a.test/api/x", "http://b.test/api/x"},
    };
    for (const auto& c : cases) {
        const auto mapped = mappedRemoteUrl(c.url, UrlGlob(c.glob), c.to);
        ASSERT_TRUE(mapped.has_value()) << c.url;
        EXPECT_EQ(*mapped, c.mapped) << c.glob << " -> " << c.to << " for " << c.url;
    }
}

struct ReplaceCase {
    ReplaceBodyAction action;
    const char* body;
    const char* result;
    bool changed;
};

TEST(ReplaceBodyTest, ReplacesEveryOccurrenceOfTextOrPattern) {
    const ReplaceCase cases[] = {
        {{RuleSide::response, "origin", "rule", false}, "from origin to origin", "from rule to rule", true},
        {{RuleSide::response, "origin", "", false}, "originorigin", "", true},
        {{RuleSide::response, "aa", "b", false}, "aaa", "ba", true},  // left to right, no overlap
        {{RuleSide::response, "absent", "x", false}, "nothing here", "nothing here", false},
        {{RuleSide::response, "\"id\":\\s*\\d+", "\"id\":0", true}, R"({"id": 42, "n":"id"})", R"({"id":0, "n":"id"})", true},
        {{RuleSide::response, "x*", "-", true}, "abc", "abc", false},  // empty matches replace nothing
        {{RuleSide::response, "é+", "e", true}, "caféé!", "cafe!", true},
        {{RuleSide::response, "$1", "lit", false}, "cost $1", "cost lit", true},
    };
    for (const auto& c : cases) {
        std::string body = c.body;
        const auto outcome = replaceInBody(active(c.action), body);
        EXPECT_EQ(body, c.result) << c.action.find;
        EXPECT_EQ(outcome.changed, c.changed) << c.action.find;
        EXPECT_TRUE(outcome.problem.empty());
    }
}

TEST(HeaderRuleTest, SetsReplacesAndRemovesOnItsSideOnly) {
    http::HttpHeaders headers{{"Accept", "*/*"}, {"x-debug", "0"}, {"X-Debug", "2"}, {"Cache-Control", "no-store"}};
    EXPECT_TRUE(applyHeaderRule(active(SetHeaderAction{RuleSide::request, "X-Debug", "1"}), RuleSide::request, headers));
    EXPECT_EQ(headers.listElements("x-debug").size(), 1u);
    EXPECT_EQ(headers.first("X-Debug"), "1");
    // Already so: no change to report.
    EXPECT_FALSE(applyHeaderRule(active(SetHeaderAction{RuleSide::request, "x-debug", "1"}), RuleSide::request, headers));
    // A response rule leaves the request alone.
    EXPECT_FALSE(applyHeaderRule(active(RemoveHeaderAction{RuleSide::response, "Accept"}), RuleSide::request, headers));
    EXPECT_TRUE(applyHeaderRule(active(RemoveHeaderAction{RuleSide::request, "cache-control"}), RuleSide::request, headers));
    EXPECT_FALSE(headers.contains("Cache-Control"));
    EXPECT_FALSE(applyHeaderRule(active(RemoveHeaderAction{RuleSide::request, "cache-control"}), RuleSide::request, headers));
}

TEST(ContentKindTest, TextTypesAndFileTypes) {
    EXPECT_TRUE(isTextContent("text/plain; charset=utf-8", "\xff"));
    EXPECT_TRUE(isTextContent("application/problem+json", ""));
    EXPECT_TRUE(isTextContent("Application/XML", ""));
    EXPECT_TRUE(isTextContent("", "plain words"));
    EXPECT_FALSE(isTextContent("", "\xff\xfe"));
    EXPECT_FALSE(isTextContent("image/png", "PNG"));
    EXPECT_FALSE(isTextContent("application/octet-stream", "abc"));
    EXPECT_EQ(contentTypeForFile("/x/answer.JSON"), "application/json");
    EXPECT_EQ(contentTypeForFile("/x/page.html"), "text/html; charset=utf-8");
    EXPECT_EQ(contentTypeForFile("/x/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace morvalen
