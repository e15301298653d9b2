#include <gtest/gtest.h>

#include <variant>

#include "rules/RuleSet.h"
#include "rules/UrlGlob.h"

namespace morvalen {
namespace {

struct GlobCase {
    const char* pattern;
    const char* url;
    bool matches;
};

TEST(UrlGlobTest, MatchesWholeUrlsWithStarsAndCaseOnlyInSchemeAndHost) {
    const GlobCase cases[] = {
        {"http://127.0.0.1:*/local*", "http://127.0.0.1:8080/local/answer", true},
        {"http://127.0.0.1:*/local*", "http://127.0.0.1:8080/other", false},
        {"*/echo*", "https://api.test/v1/echo?x=1", true},
        {"*/echo*", "https://api.test/v1/ECHO", false},              // the path keeps its case
        {"HTTPS://API.Test/*", "https://api.test/anything", true},  // scheme and host do not
        {"https://api.test/*", "HTTPS://Api.TEST/anything", true},
        {"https://api.test/Path", "https://api.test/path", false},
        {"https://api.test/path", "https://api.test/path", true},
        {"https://api.test/path", "https://api.test/path/more", false},  // whole URL, no prefix
        {"*", "http://anything/at/all", true},
        {"*.example.com/*", "https://cdn.Example.com/x", true},
        {"*/ads/*", "http://site.test/ads/banner.png", true},
        {"*/ads/*", "http://site.test/ads", false},
        {"*a*b*c", "http://x/aXbYc", true},
        {"*a*b*c", "http://x/aXbYcZ", false},
        {"http://x/**", "http://x/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlGlob(c.pattern).matches(c.url), c.matches) << c.pattern << " vs " << c.url;
    }
}

TEST(UrlGlobTest, FixedPrefixIsTheTextBeforeTheFirstStar) {
    EXPECT_EQ(UrlGlob("HTTP://A.test/v1/*/x*").fixedPrefix(), "http://a.test/v1/");
    EXPECT_EQ(UrlGlob("*/echo").fixedPrefix(), "");
    EXPECT_EQ(UrlGlob("http://a.test/exact").fixedPrefix(), "http://a.test/exact");
}

struct MatchCase {
    RuleMatch match;
    const char* url;
    const char* host;
    const char* method;
    bool matches;
};

TEST(RuleMatchTest, EveryKeyGivenMustHold) {
    const MatchCase cases[] = {
        {{}, "http://a.test/", "a.test", "GET", true},  // no key: everything
        {{"", "example.com", ""}, "https://example.com/", "example.com", "GET", true},
        {{"", "example.com", ""}, "https://api.example.com/", "api.example.com", "GET", true},
        {{"", "Example.COM", ""}, "https://API.example.com/", "API.example.com", "GET", true},
        {{"", "example.com", ""}, "https://badexample.com/", "badexample.com", "GET", false},
        {{"", "example.com", ""}, "https://example.com.evil.test/", "example.com.evil.test", "GET", false},
        {{"", "api.example.com", ""}, "https://example.com/", "example.com", "GET", false},
        {{"", "", "POST"}, "http://a.test/", "a.test", "POST", true},
        {{"", "", "post"}, "http://a.test/", "a.test", "POST", true},
        {{"", "", "POST"}, "http://a.test/", "a.test", "GET", false},
        {{"*/echo*", "", "POST"}, "http://a.test/echo", "a.test", "POST", true},
        {{"*/echo*", "", "POST"}, "http://a.test/echo", "a.test", "PUT", false},
        {{"*/echo*", "", "POST"}, "http://a.test/other", "a.test", "POST", false},
        {{"*/x", "a.test", ""}, "http://b.test/x", "b.test", "GET", false},
    };
    for (const auto& c : cases) {
        Rule rule;
        rule.match = c.match;
        rule.action = BlockAction{};
        auto made = RuleSet::make({rule});
        ASSERT_TRUE(std::holds_alternative<RuleSet>(made));
        const auto& set = std::get<RuleSet>(made);
        EXPECT_EQ(set.matching(RuleSubject(c.url, c.host, c.method)).size(), c.matches ? 1u : 0u)
            << c.url << " " << c.method << " url=" << c.match.url << " host=" << c.match.host
            << " method=" << c.match.method;
    }
}

TEST(RuleMatchTest, DisabledRulesNeverMatchAndOrderIsKept) {
    Rule first{"first", true, {"", "a.test", ""}, ThrottleAction{}};
    Rule off{"off", false, {}, BlockAction{}};
    Rule last{"", true, {}, SetHeaderAction{RuleSide::request, "X", "1"}};
    auto made = RuleSet::make({first, off, last});
    ASSERT_TRUE(std::holds_alternative<RuleSet>(made));
    const auto& set = std::get<RuleSet>(made);
    EXPECT_EQ(set.enabledCount(), 2u);
    const auto found = set.matching(RuleSubject("http://a.test/", "a.test", "GET"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->label(), "first");
    EXPECT_EQ(found[1]->label(), "setHeader #3");  // unnamed: its action and place
}

}  // namespace
}  // namespace morvalen
