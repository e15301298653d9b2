#include <gtest/gtest.h>

#include <string>

#include "platform/Pcre2Regex.h"

namespace morvalen {
namespace {

TEST(Pcre2RegexTest, FindsAllNonOverlappingMatchesLeftToRight) {
    const Pcre2Regex regex("a+");
    Pcre2MatchScratch scratch;
    const auto results = regex.findAll("xaa-a-aaa", scratch);
    EXPECT_EQ(results.ranges, (std::vector<MatchRange>{{1, 3}, {4, 5}, {6, 9}}));
    EXPECT_FALSE(results.error);
    EXPECT_TRUE(regex.isJitCompiled());
}

TEST(Pcre2RegexTest, EmptyMatchesAdvanceByWholeCharacters) {
    const Pcre2Regex regex("x*");
    Pcre2MatchScratch scratch;
    const auto results = regex.findAll("éx", scratch);  // 'é' is two bytes
    EXPECT_EQ(results.ranges, (std::vector<MatchRange>{{0, 0}, {2, 3}, {3, 3}}));
}

TEST(Pcre2RegexTest, CatastrophicBacktrackingStopsAtTheLimitWithAnError) {
    const Pcre2Regex regex("(a|aa)+$");
    Pcre2MatchScratch scratch;
    const auto results = regex.findAll(std::string(60, 'a') + "b", scratch);
    EXPECT_TRUE(results.ranges.empty());
    ASSERT_TRUE(results.error);
    EXPECT_NE(results.error->find("limit"), std::string::npos) << *results.error;
}

TEST(Pcre2RegexTest, BadExpressionThrowsWithTheEnginesMessage) {
    try {
        Pcre2Regex regex("(unclosed");
        FAIL() << "expected an exception";
    } catch (const Pcre2CompileError& error) {
        EXPECT_NE(std::string(error.what()).find("offset"), std::string::npos);
    }
}

}  // namespace
}  // namespace morvalen
