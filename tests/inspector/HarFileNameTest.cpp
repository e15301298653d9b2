#include <gtest/gtest.h>

#include "app/inspector/logic/HarFileName.h"

namespace morvalen::test {
namespace {

TEST(HarFileName, IsHostDashMethodAndAlwaysOnePlainFileName) {
    struct Case {
        const char* host;
        const char* method;
        const char* expected;
    };
    const Case cases[] = {
        {"api.example.com", "POST", "api.example.com-POST.har"},
        {"::1", "GET", "__1-GET.har"},
        {"host", "GET/../x", "host-GET_.._x.har"},
        {"..", "GET", "request-GET.har"},
        {"", "", "request-request.har"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::suggestedHarFileName(c.host, c.method), c.expected) << c.host << " " << c.method;
    }
}

}  // namespace
}  // namespace morvalen::test
