#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "setup/UpdateCheck.h"
#include "support/TestOrigin.h"

namespace morvalen::setup {
namespace {

using test::OriginReply;
using test::OriginRequest;
using test::TestOrigin;

HttpClientOptions direct() {
    HttpClientOptions options = updateFetchOptions();
    options.timeout = std::chrono::seconds{10};
    options.useProxyEnvironment = false;
    return options;
}

std::string pathOf(const OriginRequest& request) {
    const auto start = request.requestLine.find(' ') + 1;
    return request.requestLine.substr(start, request.requestLine.find(' ', start) - start);
}

// A product page on loopback whose two files answer as given.
struct ProductSite {
    OriginReply version;
    OriginReply changelog = TestOrigin::text(404, "not found");
    TestOrigin origin{[this](const OriginRequest& request) {
        if (pathOf(request) == "/proxy/version.txt") return version;
        if (pathOf(request) == "/proxy/changelog.txt") return changelog;
        return TestOrigin::text(404, "not found");
    }};
    std::string page() const { return origin.url("/proxy"); }
};

TEST(UpdateCheck, AgainstARealServerOnlyAVersionFileAnsweredWith200IsRead) {
    struct Case {
        const char* name;
        OriginReply reply;
        UpdateCheckOutcome expected;
    };
    const Case cases[] = {
        {"newer", TestOrigin::text(200, "1.1.0"), {"New version 1.1.0 available!", true}},
        {"same, with a line break", TestOrigin::text(200, "0.1.0\n"), {"You're running the latest version", false}},
        {"older", TestOrigin::text(200, "0.0.9"), {"You're running the latest version", false}},
        // An error page holding a number is no release.
        {"404", TestOrigin::text(404, "<html><body>Error 404: version 9.9.9 not found</body></html>",
                                 {{"Content-Type", "text/html"}}),
         {"Update check failed: HTTP 404", false}},
        {"garbage", TestOrigin::text(200, "\x89PNG\r\n\x1a\n garbage"), {"Could not read version info", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductSite site{c.reply};
        const UpdateCheckOutcome outcome = checkForUpdates(site.page(), "0.1.0", direct());
        EXPECT_EQ(outcome.message, c.expected.message);
        EXPECT_EQ(outcome.openProductPage, c.expected.openProductPage);
        ASSERT_EQ(site.origin.requests().size(), 1u);
        EXPECT_EQ(pathOf(site.origin.requests()[0]), "/proxy/version.txt");
    }
}

TEST(UpdateCheck, ARefusedConnectionOrABadAddressReportsWithoutAVersion) {
    std::string closedPage;
    {
        TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
        closedPage = gone.url("/proxy");
    }
    const UpdateCheckOutcome refused = checkForUpdates(closedPage, "0.1.0", direct());
    EXPECT_TRUE(refused.message.starts_with("Update check failed: ")) << refused.message;
    EXPECT_GT(refused.message.size(), std::string("Update check failed: ").size());
    EXPECT_FALSE(refused.openProductPage);

    for (const char* page :
         {"", "morvalen.dev/proxy", "ftp://morvalen.dev/proxy", "https://", "https://exa mple.com"}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(checkForUpdates(page, "0.1.0", direct()).message, "Invalid update URL");
        EXPECT_FALSE(fetchChangelog(page, direct()));
    }
}

TEST(UpdateCheck, TheChangeLogComesOnlyFromA200TextAnswer) {
    ProductSite found{TestOrigin::text(200, "1.0"), TestOrigin::text(200, "0.1.0\n- First release ✓\n",
                                                                     {{"Content-Type", "text/plain; charset=utf-8"}})};
    EXPECT_EQ(fetchChangelog(found.page() + "/", direct()), "0.1.0\n- First release ✓\n");
    ASSERT_EQ(found.origin.requests().size(), 1u);
    EXPECT_EQ(pathOf(found.origin.requests()[0]), "/proxy/changelog.txt");

    ProductSite missing{TestOrigin::text(200, "1.0"), TestOrigin::text(404, "no change log here")};
    EXPECT_FALSE(fetchChangelog(missing.page(), direct()));
}

HttpClientResult answered(int status, std::string body, http::HttpHeaders headers = {}) {
    HttpClientResult result;
    result.response = HttpClientResponse{status, std::move(headers), std::move(body)};
    return result;
}

TEST(UpdateCheck, DecisionFromAFinishedFetch) {
    HttpClientResult failed;
    failed.error = "Could not connect to server";
    struct Case {
        HttpClientResult fetch;
        const char* message;
        bool open;
    };
    const Case cases[] = {
        {failed, "Update check failed: Could not connect to server", false},
        {answered(500, "1.9.0"), "Update check failed: HTTP 500", false},
        {answered(204, ""), "Update check failed: HTTP 204", false},
        {answered(200, "  1.0.10\r\n"), "New version 1.0.10 available!", true},
        {answered(200, "2.0.0-rc1"), "New version 2.0.0-rc1 available!", true},
        {answered(200, "1.4.0+build.7"), "New version 1.4.0+build.7 available!", true},
        // Compared piece by piece: "1.0.3-rc" reads as 1.0, not newer than 1.0.2.
        {answered(200, "1.0.3-rc"), "You're running the latest version", false},
        {answered(200, "1.0.2"), "You're running the latest version", false},
        {answered(200, "1.0"), "You're running the latest version", false},
        {answered(200, ""), "Could not read version info", false},
        {answered(200, "v1.1"), "Could not read version info", false},
        {answered(200, "1.1 beta"), "Could not read version info", false},
        {answered(200, "1..1"), "Could not read version info", false},
        {answered(200, "1.1."), "Could not read version info", false},
        {answered(200, "1.1-"), "Could not read version info", false},
        {answered(200, "1.1-<b>"), "Could not read version info", false},
        {answered(200, "<html>1.2</html>"), "Could not read version info", false},
        {answered(200, "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15"), "Could not read version info", false},
    };
    for (const Case& c : cases) {
        const UpdateCheckOutcome outcome = decideUpdate(c.fetch, "1.0.2");
        EXPECT_EQ(outcome.message, c.message)
            << (c.fetch.response ? c.fetch.response->body : c.fetch.error);
        EXPECT_EQ(outcome.openProductPage, c.open) << c.message;
    }
}

TEST(UpdateCheck, ChangeLogDecisionRefusesErrorsHtmlAndBinary) {
    EXPECT_EQ(changelogFrom(answered(200, "notes")), "notes");
    EXPECT_FALSE(changelogFrom(answered(200, "")));
    EXPECT_FALSE(changelogFrom(answered(500, "notes")));
    EXPECT_FALSE(changelogFrom(answered(200, "<html>catch-all</html>", {{"Content-Type", "text/HTML"}})));
    EXPECT_FALSE(changelogFrom(answered(200, std::string("bin\0ary", 7))));
    EXPECT_FALSE(changelogFrom(answered(200, "\xff\xfe")));
    EXPECT_FALSE(changelogFrom(HttpClientResult{}));
}

}  // namespace
}  // namespace morvalen::setup
