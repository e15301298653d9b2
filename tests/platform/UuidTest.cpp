#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/Uuid.h"

namespace morvalen {
namespace {

TEST(UuidTest, RandomIsVersion4InUpperCaseCanonicalText) {
    for (int i = 0; i < 100; ++i) {
        const auto id = Uuid::random();
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
        const auto text = id.toString();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t j = 0; j < text.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23) {
                EXPECT_EQ(text[j], '-');
            } else {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[j])) ||
                            (text[j] >= 'A' && text[j] <= 'F'))
                    << text;
            }
        }
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(Uuid::parse(text), id);
    }
}

TEST(UuidTest, ParsesEitherCaseToTheSameValue) {
    const auto upper = Uuid::parse("0123ABCD-EF01-4A2B-8C3D-0123456789AB");
    const auto lower = Uuid::parse("0123abcd-ef01-4a2b-8c3d-0123456789ab");
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper->toString(), "0123ABCD-EF01-4A2B-8C3D-0123456789AB");
    EXPECT_EQ(upper->bytes()[0], 0x01);
    EXPECT_EQ(upper->bytes()[15], 0xAB);
}

TEST(UuidTest, RejectsMalformedText) {
    const char* const cases[] = {
        "",
        "0123ABCD-EF01-4A2B-8C3D-0123456789A",     // short
        "0123ABCD-EF01-4A2B-8C3D-0123456789ABC",   // long
        "0123ABCDEF01-4A2B-8C3D-0123456789AB-",    // hyphen moved
        "0123ABCD-EF01-4A2B-8C3D_0123456789AB",    // wrong separator
        "0123ABCG-EF01-4A2B-8C3D-0123456789AB",    // not hex
        "{0123ABCD-EF01-4A2B-8C3D-0123456789A}",   // braces
        " 0123ABCD-EF01-4A2B-8C3D-0123456789A",
    };
    for (const auto* text : cases) EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
}

TEST(UuidTest, IdsAreDistinctWithinAndAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<Uuid>> perThread(kThreads);
    {
        std::vector<std::jthread> threads;
        for (auto& ids : perThread) {
            threads.emplace_back([&ids] {
                for (int i = 0; i < kPerThread; ++i) ids.push_back(Uuid::random());
            });
        }
    }
    std::unordered_set<Uuid> seen;
    std::set<std::string> texts;
    for (const auto& ids : perThread) {
        for (const auto& id : ids) {
            seen.insert(id);
            texts.insert(id.toString());
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(texts.size(), seen.size());
}

}  // namespace
}  // namespace morvalen
