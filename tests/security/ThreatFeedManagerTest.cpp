#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "security/ThreatFeedManager.h"
#include "storage/SettingsKeys.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* urlhausPath = "/downloads/csv_recent/";
constexpr const char* phishTankPath = "/data/online-valid.csv";
constexpr const char* openPhishPath = "/feed.txt";
constexpr const char* phishTankHeader =
    "phish_id,url,phish_detail_url,submission_time,verified,verification_time,online,target\n";

// A loopback server answering each path with the reply set for it (404 for others); replies may
// be changed between rounds.
class FeedOrigin {
public:
    FeedOrigin()
        : origin_([this](const OriginRequest& request) {
              std::lock_guard lock(mutex_);
              const auto path = request.requestLine.substr(
                  request.requestLine.find(' ') + 1,
                  request.requestLine.rfind(' ') - request.requestLine.find(' ') - 1);
              const auto reply = replies_.find(path);
              return reply != replies_.end() ? reply->second : TestOrigin::text(404, "none");
          }) {}

    void serve(const std::string& path, OriginReply reply) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::move(reply);
    }
    void serve(const std::string& path, int status, const std::string& body) {
        serve(path, TestOrigin::text(status, body));
    }
    std::string server() const { return origin_.url(""); }
    const TestOrigin& origin() const { return origin_; }

private:
    std::mutex mutex_;
    std::map<std::string, OriginReply> replies_;
    TestOrigin origin_;  // last: its threads call the responder
};

HttpClientOptions direct() {
    HttpClientOptions options;
    options.useProxyEnvironment = false;
    return options;
}

ThreatFeedServers serversAt(const std::string& server) {
    return {server, server, server, server};
}

// Runs one round to its end on the loop; nothing when it did not end in time.
std::optional<bool> runRound(RunLoop& loop, ThreatFeedManager& manager) {
    std::optional<bool> result;
    manager.bootstrap([&](bool success) { result = success; });
    loop.runUntil([&] { return result.has_value(); }, 60s);
    return result;
}

std::optional<SafeBrowsingVerdict> lookUp(const ThreatFeedManager& manager, const std::string& url) {
    std::optional<SafeBrowsingVerdict> verdict;
    int calls = 0;
    manager.checkSafeBrowsing(url, [&](SafeBrowsingVerdict v) {
        verdict = std::move(v);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    return verdict;
}

TEST(ThreatFeedManagerTest, ARoundLoadsAllThreeFeeds) {
    FeedOrigin feeds;
    feeds.serve(urlhausPath, 200,
                "# URLhaus dump\n"
                "id,dateadded,url,url_status\n"
                "\"1\",\"2024-05-01\",\"http://malware.example/a,b.exe\",\"online\"\n"
                "\"2\",\"2024-05-01\"\n"
                "\"3\",\"2024-05-01\",\"https://198.51.100.9:8443/x.sh\",\"online\"\n");
    feeds.serve(phishTankPath, 200,
                std::string(phishTankHeader) + "7,https://login.phish.example/bank,d,t,yes,t,yes,X\n");
    feeds.serve(openPhishPath, 200, "https://open.phish.example/\n  http://another.example/p \n");
    RunLoop loop;
    CapturedLog log;
    ThreatFeedManager manager(loop, serversAt(feeds.server()), direct());
    EXPECT_EQ(manager.feedStatus(), "Not loaded");
    EXPECT_FALSE(manager.lastUpdateTime().has_value());

    EXPECT_EQ(runRound(loop, manager), true);
    EXPECT_EQ(manager.feedStatus(), "Loaded 5 threats");
    EXPECT_TRUE(manager.lastUpdateTime().has_value());
    EXPECT_EQ(manager.maliciousURLCount(), 5u);
    EXPECT_EQ(manager.maliciousDomainCount(), 1u);  // the one entry that lists a whole host

    const auto server = feeds.server();
    for (const auto& line :
         {"[ThreatFeedManager] Successfully downloaded from " + server + urlhausPath,
          "[ThreatFeedManager] Successfully downloaded from " + server + phishTankPath,
          "[ThreatFeedManager] Successfully downloaded from " + server + openPhishPath,
          std::string("[ThreatFeedManager] Parsed 2 URLs from URLhaus"),
          std::string("[ThreatFeedManager] Parsed 1 URLs from PhishTank"),
          std::string("[ThreatFeedManager] Parsed 2 URLs from OpenPhish")}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
    EXPECT_EQ(log.lines().back(),
              "[ThreatFeedManager] Feed update complete. Success: true, URLs: 5, Domains: 1");

    std::vector<std::string> requestLines;
    for (const auto& request : feeds.origin().requests()) requestLines.push_back(request.requestLine);
    std::sort(requestLines.begin(), requestLines.end());
    EXPECT_EQ(requestLines, (std::vector<std::string>{"GET /data/online-valid.csv HTTP/1.1",
                                                      "GET /downloads/csv_recent/ HTTP/1.1",
                                                      "GET /feed.txt HTTP/1.1"}));

    struct Case {
        std::string url;
        bool malicious;
        std::optional<std::string> source;
    };
    for (const auto& c : {Case{"http://malware.example/a,b.exe", true, "URLhaus"},
                          Case{"https://login.phish.example/bank", true, "PhishTank"},
                          Case{"http://another.example/p", true, "OpenPhish"},
                          Case{"http://clean.example/", false, std::nullopt}}) {
        const auto match = manager.isURLMalicious(c.url);
        EXPECT_EQ(match.isMalicious, c.malicious) << c.url;
        EXPECT_EQ(match.source, c.source) << c.url;
    }
}

TEST(ThreatFeedManagerTest, FailedFeedsKeepEntriesAndDecideTheRound) {
    FeedOrigin feeds;
    feeds.serve(urlhausPath, 503, "busy");
    feeds.serve(phishTankPath, 200, phishTankHeader);  // header only: loads, adds nothing
    feeds.serve(openPhishPath, 200, "https://one.example/x\nhttps://two.example/y\n");
    RunLoop loop;
    CapturedLog log;
    ThreatFeedManager manager(loop, serversAt(feeds.server()), direct());
    const auto server = feeds.server();

    EXPECT_EQ(runRound(loop, manager), true);
    EXPECT_TRUE(log.contains("[ThreatFeedManager] HTTP 503 from " + server + urlhausPath));
    EXPECT_TRUE(log.contains("[ThreatFeedManager] Parsed 0 URLs from PhishTank"));
    EXPECT_EQ(manager.feedStatus(), "Loaded 2 threats");
    EXPECT_TRUE(manager.lastUpdateTime().has_value());

    // The next round adds to what is there; the status counts every feed so far.
    feeds.serve(urlhausPath, 200, "\"9\",\"d\",\"http://three.example/z\"\n");
    EXPECT_EQ(runRound(loop, manager), true);
    EXPECT_EQ(manager.feedStatus(), "Loaded 3 threats");

    // Every feed failing, each in its own way, fails the round but keeps the entries.
    feeds.serve(urlhausPath, 500, "");
    feeds.serve(phishTankPath, TestOrigin::text(200, std::string(phishTankHeader) + "1,\xFF\xFE\n"));
    feeds.serve(openPhishPath, 404, "");
    EXPECT_EQ(runRound(loop, manager), false);
    EXPECT_EQ(manager.feedStatus(), "Failed to load");
    EXPECT_FALSE(manager.lastUpdateTime().has_value());
    EXPECT_EQ(manager.maliciousURLCount(), 3u);
    EXPECT_TRUE(manager.isURLMalicious("https://one.example/x").isMalicious);
    EXPECT_TRUE(log.contains("[ThreatFeedManager] HTTP 404 from " + server + openPhishPath));
    EXPECT_TRUE(log.contains("[ThreatFeedManager] Data from " + server + phishTankPath +
                             " is not UTF-8 text"));
    EXPECT_EQ(log.lines().back(),
              "[ThreatFeedManager] Feed update complete. Success: false, URLs: 3, Domains: 0");
}

TEST(ThreatFeedManagerTest, UnreachableAndInvalidFeedURLsAreLogged) {
    std::uint16_t closedPort = 0;
    {
        TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
        closedPort = gone.port();
    }
    const auto closed = "http://127.0.0.1:" + std::to_string(closedPort);
    RunLoop loop;
    CapturedLog log;
    ThreatFeedManager manager(loop, {"http://bad host", closed, "http://[::1", closed},
                              direct());

    EXPECT_EQ(runRound(loop, manager), false);
    EXPECT_TRUE(log.contains("[ThreatFeedManager] Invalid URL: http://bad host/downloads/csv_recent/"));
    EXPECT_TRUE(log.contains("[ThreatFeedManager] Invalid URL: http://[::1/feed.txt"));
    EXPECT_TRUE(log.anyContains("[ThreatFeedManager] Download failed for " + closed +
                                "/data/online-valid.csv: "));
    EXPECT_EQ(manager.feedStatus(), "Failed to load");
}

TEST(ThreatFeedManagerTest, AURLWithAPathFlagsThatURLAndAWholeHostEntryTheHost) {
    FeedOrigin feeds;
    feeds.serve(urlhausPath, 200,
                "\"1\",\"d\",\"https://github.com/someone/tool/releases/download/v1/x.exe\",\"online\"\n"
                "\"2\",\"d\",\"http://Payload.Example:80\",\"online\"\n");
    feeds.serve(phishTankPath, 200, std::string(phishTankHeader) + "1,http://shared.example/page\n");
    feeds.serve(openPhishPath, 200, "http://shared.example/\n");
    RunLoop loop;
    ThreatFeedManager manager(loop, serversAt(feeds.server()), direct());
    ASSERT_EQ(runRound(loop, manager), true);

    struct Case {
        std::string url;
        std::optional<std::string> source;
    };
    for (const auto& c : {
             Case{"https://github.com/someone/tool/releases/download/v1/x.exe", "URLhaus"},
             Case{"HTTPS://GitHub.com:443/someone/tool/releases/download/v1/x.exe", "URLhaus"},
             Case{"https://github.com/", std::nullopt},  // the host of a listed path is not listed
             Case{"https://github.com/someone/tool", std::nullopt},
             Case{"https://github.com:8443/someone/tool/releases/download/v1/x.exe", std::nullopt},
             Case{"https://github.com/someone/tool/releases/download/v1/X.EXE", std::nullopt},
             // An entry without a path lists the whole host, on every port and path.
             Case{"http://payload.example/anything?x=1", "URLhaus"},
             Case{"https://payload.example:8443/", "URLhaus"},
             // The exact URL's source wins over the host entry.
             Case{"http://shared.example/page", "PhishTank"},
             Case{"http://shared.example/other", "OpenPhish"},
             Case{"http://sub.shared.example/", std::nullopt},
             // Text without a host is looked up whole, so a bare host name matches.
             Case{"shared.example", "OpenPhish"},
             Case{"not a url", std::nullopt}}) {
        const auto match = manager.isURLMalicious(c.url);
        EXPECT_EQ(match.isMalicious, c.source.has_value()) << c.url;
        EXPECT_EQ(match.source, c.source) << c.url;
    }
}

TEST(ThreatFeedManagerTest, DestroyingTheManagerCancelsDownloadsInFlight) {
    TestOrigin silent([](const OriginRequest&) {
        OriginReply reply;
        reply.hangAfter = true;
        return reply;
    });
    RunLoop loop;
    CapturedLog log;
    auto manager = std::make_unique<ThreatFeedManager>(loop, serversAt(silent.url("")),
                                                       direct());
    std::optional<bool> result;
    manager->bootstrap([&](bool success) { result = success; });
    ASSERT_TRUE(silent.waitForRequests(3));

    // Far sooner than the 60-s download time-out.
    auto destroyed = std::async(std::launch::async, [&] { manager.reset(); });
    ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(loop.runUntil([&] { return result.has_value(); }, 10s));
    EXPECT_EQ(result, false);
    EXPECT_FALSE(log.anyContains("Download failed"));
}

TEST(ThreatFeedManagerTest, ServersComeFromSettings) {
    TempDir home;
    SettingsStore settings(home.path() / "settings.json");
    settings.setText(settingsKeys::threatFeedsURLhausServer, "http://127.0.0.1:1001");
    settings.setText(settingsKeys::threatFeedsPhishTankServer, "");
    settings.setText(settingsKeys::threatFeedsSafeBrowsingServer, "http://127.0.0.1:1004");
    RunLoop loop;
    ThreatFeedManager manager(loop, ThreatFeedServers::fromSettings(settings));

    EXPECT_EQ(manager.urlhausURL(), "http://127.0.0.1:1001/downloads/csv_recent/");
    EXPECT_EQ(manager.phishTankURL(), "http://data.phishtank.com/data/online-valid.csv");
    EXPECT_EQ(manager.openPhishURL(), "https://openphish.com/feed.txt");
    EXPECT_EQ(manager.safeBrowsingURL(), "http://127.0.0.1:1004/v4/threatMatches:find");
}

class SafeBrowsingTest : public ::testing::Test {
protected:
    void answer(OriginReply reply) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(reply);
    }

    std::mutex mutex_;
    OriginReply reply_ = TestOrigin::text(200, "{}");
    TestOrigin stub_{[this](const OriginRequest&) {
        std::lock_guard lock(mutex_);
        return reply_;
    }};
    RunLoop loop_;
    CapturedLog log_;
    ThreatFeedManager manager_{loop_, serversAt(stub_.url("")), direct()};
};

TEST_F(SafeBrowsingTest, NothingIsSentWithoutAKeyOrForTextJSONCannotHold) {
    EXPECT_FALSE(lookUp(manager_, "http://x.example/")->isMatch);
    manager_.setSafeBrowsingAPIKey("");
    EXPECT_FALSE(manager_.safeBrowsingAPIKey().has_value());
    EXPECT_FALSE(lookUp(manager_, "http://x.example/")->isMatch);

    // A request URL that is not UTF-8 cannot be put in the document: no match, no throw.
    manager_.setSafeBrowsingAPIKey("key");
    const auto verdict = lookUp(manager_, "http://x.example/\xFF\xFE");
    EXPECT_FALSE(verdict->isMatch);
    EXPECT_EQ(stub_.connectionCount(), 0u);
}

TEST_F(SafeBrowsingTest, PostsTheLookupDocument) {
    manager_.setSafeBrowsingAPIKey("AIza-test_key");
    lookUp(manager_, "http://x.example/a?b=\"c\"");

    ASSERT_EQ(stub_.requests().size(), 1u);
    const auto request = stub_.requests().front();
    EXPECT_EQ(request.requestLine, "POST /v4/threatMatches:find?key=AIza-test_key HTTP/1.1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body,
              "{\"client\":{\"clientId\":\"morvalen-proxy\",\"clientVersion\":\"1.0.0\"},"
              "\"threatInfo\":{\"threatTypes\":[\"MALWARE\",\"SOCIAL_ENGINEERING\","
              "\"UNWANTED_SOFTWARE\",\"POTENTIALLY_HARMFUL_APPLICATION\"],"
              "\"platformTypes\":[\"ANY_PLATFORM\"],\"threatEntryTypes\":[\"URL\"],"
              "\"threatEntries\":[{\"url\":\"http://x.example/a?b=\\\"c\\\"\"}]}}");

    // A key with URL syntax in it stays one query value.
    manager_.setSafeBrowsingAPIKey("a&b=c d");
    lookUp(manager_, "http://x.example/");
    ASSERT_EQ(stub_.requests().size(), 2u);
    EXPECT_EQ(stub_.requests().back().requestLine,
              "POST /v4/threatMatches:find?key=a%26b%3Dc%20d HTTP/1.1");
}

TEST_F(SafeBrowsingTest, ReadsTheFirstMatch) {
    struct Case {
        int status;
        std::string body;
        bool isMatch;
        std::optional<std::string> threatType;
    };
    manager_.setSafeBrowsingAPIKey("key");
    for (const auto& c : {
             Case{200, R"({"matches":[{"threatType":"SOCIAL_ENGINEERING"},{"threatType":"MALWARE"}]})",
                  true, "SOCIAL_ENGINEERING"},
             Case{200, R"({"matches":[{"platformType":"ANY_PLATFORM"}]})", true, "MALICIOUS"},
             Case{200, R"({"matches":[{"threatType":7}]})", true, "MALICIOUS"},
             Case{200, "{}", false, std::nullopt},
             Case{200, R"({"matches":[]})", false, std::nullopt},
             Case{200, R"({"matches":[{"threatType":"MALWARE"},1]})", false, std::nullopt},
             Case{200, R"({"matches":{"threatType":"MALWARE"}})", false, std::nullopt},
             Case{200, R"([{"threatType":"MALWARE"}])", false, std::nullopt},
             Case{200, "<html>not json</html>", false, std::nullopt},
             Case{200, "", false, std::nullopt},
             // The status is not examined: an error document simply has no matches.
             Case{400, R"({"error":{"code":400,"message":"API key not valid."}})", false, std::nullopt},
         }) {
        answer(TestOrigin::text(c.status, c.body));
        const auto verdict = lookUp(manager_, "http://x.example/");
        ASSERT_TRUE(verdict.has_value());
        EXPECT_EQ(verdict->isMatch, c.isMatch) << c.body;
        EXPECT_EQ(verdict->threatType, c.threatType) << c.body;
    }
    EXPECT_FALSE(log_.anyContains("Safe Browsing API error"));
}

TEST_F(SafeBrowsingTest, AServerThatNeverAnswersIsNoMatchAfterTheTimeOut) {
    const std::string key = "secret-key-123";
    manager_.setSafeBrowsingAPIKey(key);
    OriginReply silence;
    silence.hangAfter = true;
    answer(silence);

    const auto verdict = lookUp(manager_, "http://x.example/");
    EXPECT_FALSE(verdict->isMatch);
    EXPECT_FALSE(verdict->threatType.has_value());
    EXPECT_TRUE(log_.anyContains("[ThreatFeedManager] Safe Browsing API error: "));
    EXPECT_FALSE(log_.anyContains(key));
}

TEST(SafeBrowsingErrorTest, TransportErrorsNeverLogTheKey) {
    std::uint16_t closedPort = 0;
    {
        TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
        closedPort = gone.port();
    }
    RunLoop loop;
    CapturedLog log;
    const auto closed = "http://127.0.0.1:" + std::to_string(closedPort);
    ThreatFeedManager manager(loop, serversAt(closed), direct());
    manager.setSafeBrowsingAPIKey("secret-key-123");

    EXPECT_FALSE(lookUp(manager, "http://x.example/")->isMatch);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines().front().starts_with("[ThreatFeedManager] Safe Browsing API error: "));
    EXPECT_EQ(log.lines().front().find("secret-key-123"), std::string::npos);
}

}  // namespace
}  // namespace morvalen::test
