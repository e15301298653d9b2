#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace morvalen
