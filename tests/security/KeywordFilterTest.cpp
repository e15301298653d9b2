#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/AsciiCase.h"
#include "security/KeywordFilter.h"
#include "security/SecretPatterns.h"

namespace morvalen {
namespace {

std::vector<std::vector<std::string>> tableKeywords() {
    std::vector<std::vector<std::string>> keywords;
    for (const auto& pattern : buildSecretPatterns()) keywords.push_back(pattern.keywords);
    return keywords;
}

// The reference: lower-case the text, then one substring search per keyword.
std::vector<bool> naivePatternsToRun(const std::vector<std::vector<std::string>>& keywords,
                                     const std::string& text) {
    const std::string lower = asciiLowercased(text);
    std::vector<bool> result;
    for (const auto& list : keywords) {
        bool any = false;
        for (const auto& keyword : list) any = any || lower.find(keyword) != std::string::npos;
        result.push_back(any);
    }
    return result;
}

TEST(KeywordFilterTest, AgreesWithLowerCasingAndSearchingEachKeyword) {
    const auto keywords = tableKeywords();
    const KeywordFilter filter(keywords);
    // Fragments of keywords in mixed case, cut short, run together and at the very end.
    const std::vector<std::string> pieces{"AKIA",
                                          "akI",
                                          "Bearer",
                                          "beare",
                                          "TOKEN",
                                          "tok",
                                          "@",
                                          "Social Security",
                                          "social securit",
                                          "SSN",
                                          "ss",
                                          "cC",
                                          "c",
                                          "PAN",
                                          "pa",
                                          "-----BEGIN",
                                          "-----begi",
                                          "ey",
                                          "e",
                                          "pypi-",
                                          "pypi",
                                          "glpat-",
                                          "glpat",
                                          "ó",
                                          "\xff",
                                          " ",
                                          "x",
                                          "sk_live",
                                          "sk_liv",
                                          "rk_live",
                                          "xoxb",
                                          "dckr_pat"};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 6);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int i = length(rng); i > 0; --i) text += pieces[pick(rng)];
        ASSERT_EQ(filter.patternsToRun(text), naivePatternsToRun(keywords, text)) << text;
    }
}

TEST(KeywordFilterTest, RejectsKeywordsThatCouldNeverMatch) {
    EXPECT_THROW(KeywordFilter({{"Bearer"}}), std::invalid_argument);
    EXPECT_THROW(KeywordFilter({{""}}), std::invalid_argument);
}

}  // namespace
}  // namespace morvalen
