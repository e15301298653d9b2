// One delivery per finding per window.
#include <gtest/gtest.h>

#include "security/AlertDeliveryThrottle.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;
using Clock = AlertDeliveryThrottle::Clock;

SecurityAlert finding(std::string url, std::string matched = "AKIAQWERTYUIOPASDFGH",
                      std::string source = "Pattern Detection: AWS Access Key",
                      ThreatType type = ThreatType::credentialLeak) {
    SecurityAlert alert;
    alert.type = type;
    alert.url = std::move(url);
    alert.matchedValue = std::move(matched);
    alert.source = std::move(source);
    return alert;
}

TEST(AlertDeliveryThrottleTest, TheSameFindingIsDeliveredOncePerWindow) {
    AlertDeliveryThrottle throttle;
    const Clock::time_point start{};
    EXPECT_TRUE(throttle.shouldDeliver(finding("https://api.test/a"), start));
    // Another path, request or method on the same host is the same finding.
    EXPECT_FALSE(throttle.shouldDeliver(finding("https://API.test/b?x=1"), start + 1min));
    EXPECT_FALSE(throttle.shouldDeliver(finding("https://api.test/a"), start + 9min + 59s));
    // The window runs from the delivery, not from the last repeat.
    EXPECT_TRUE(throttle.shouldDeliver(finding("https://api.test/a"), start + 10min));
    EXPECT_FALSE(throttle.shouldDeliver(finding("https://api.test/a"), start + 19min));
}

TEST(AlertDeliveryThrottleTest, EachPartOfTheFindingMakesItAnotherOne) {
    AlertDeliveryThrottle throttle;
    const Clock::time_point at{};
    ASSERT_TRUE(throttle.shouldDeliver(finding("https://api.test/"), at));
    for (const SecurityAlert& other :
         {finding("https://other.test/"), finding("https://api.test/", "AKIAZZZZZZZZZZZZZZZZ"),
          finding("https://api.test/", "AKIAQWERTYUIOPASDFGH", "Pattern Detection: Other"),
          finding("https://api.test/", "AKIAQWERTYUIOPASDFGH", "Pattern Detection: AWS Access Key",
                  ThreatType::piiLeak)}) {
        EXPECT_TRUE(throttle.shouldDeliver(other, at)) << *other.url;
    }
}

TEST(AlertDeliveryThrottleTest, ADeliveryThatCanFailCountsOnlyOnceItSucceeded) {
    AlertDeliveryThrottle throttle;
    const Clock::time_point start{};
    const SecurityAlert alert = finding("https://api.test/a");
    ASSERT_TRUE(throttle.startDelivery(alert, start));
    // Repeats wait for the one on its way.
    EXPECT_FALSE(throttle.startDelivery(alert, start + 1min));
    // It failed for good: the next repeat goes out.
    throttle.failed(alert);
    ASSERT_TRUE(throttle.startDelivery(alert, start + 2min));
    // Delivered at the fourth minute: the window runs from there.
    throttle.delivered(alert, start + 4min);
    EXPECT_FALSE(throttle.startDelivery(alert, start + 13min + 59s));
    EXPECT_TRUE(throttle.startDelivery(alert, start + 14min));
}

TEST(AlertDeliveryThrottleTest, ForgetsFindingsOnceTheirWindowHasPassed) {
    AlertDeliveryThrottle throttle(1min);
    const Clock::time_point start{};
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(throttle.shouldDeliver(finding("https://h" + std::to_string(i) + ".test/"), start));
    }
    EXPECT_EQ(throttle.rememberedCount(), 1000u);
    EXPECT_TRUE(throttle.shouldDeliver(finding("https://late.test/"), start + 2min));
    EXPECT_EQ(throttle.rememberedCount(), 1u);
}

}  // namespace
}  // namespace morvalen::test
