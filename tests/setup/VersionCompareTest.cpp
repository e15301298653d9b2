#include <gtest/gtest.h>

#include "setup/VersionCompare.h"

namespace morvalen::setup {
namespace {

TEST(CompareVersions, NumbersComparePieceByPieceAndPiecesThatAreNotNumbersDrop) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"1.0.10", "1.0.2", true}, {"1.0", "1.0.0", false}, {"1.1", "1.0.9", true},
        {"2.0.0", "2", false},     {"1.0.3-rc", "1.0.2", false}, {"1.2.beta", "1.1.9", true},
        {"1.0.2", "1.0.10", false}, {"", "0", false},            {"0.0.1", "", true},
        {"1..2", "1.1", true},     {"99999999999999999999", "1", false},  // too large: dropped
    };
    for (const auto& c : cases) EXPECT_EQ(compareVersions(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace morvalen::setup
