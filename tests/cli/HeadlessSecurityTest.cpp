// A headless run watching what a build sends out: feeds and Safe Browsing served from loopback,
// the security mode from the command line, credentials from the environment.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "proxy/SecurityModels.h"
#include "storage/SqliteHandle.h"
#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

constexpr const char* awsKey = "AKIAQWERTYUIOPASDFGH";

// The three feeds and the Safe Browsing endpoint on one loopback server.
OriginReply threatServices(const OriginRequest& request) {
    const std::string& line = request.requestLine;
    if (line.starts_with("GET /downloads/csv_recent/ ")) {
        return TestOrigin::text(200,
                                "# URLhaus recent URLs\n"
                                "id,dateadded,url,url_status\n"
                                "\"1\",\"2026-12-01\",\"http://payload.test/\",\"online\"\n");
    }
    if (line.starts_with("GET /data/online-valid.csv ")) {
        return TestOrigin::text(200, "phish_id,url,phish_detail_url\n");
    }
    if (line.starts_with("GET /feed.txt ")) return TestOrigin::text(503, "busy");
    if (line.starts_with("POST /v4/threatMatches:find?key=test-key ")) {
        if (request.body.find("/flagged") == std::string::npos) return TestOrigin::text(200, "{}");
        return TestOrigin::text(200, R"({"matches":[{"threatType":"SOCIAL_ENGINEERING"}]})");
    }
    return TestOrigin::text(404, "");
}

class HeadlessSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = "http://127.0.0.1:" + std::to_string(services.port());
        settingsBefore = nlohmann::json{
            {"threatFeeds.urlhausServer", base},
            {"threatFeeds.phishTankServer", base},
            {"threatFeeds.openPhishServer", base},
            {"threatFeeds.safeBrowsingServer", base},
            {"security.filtersEnabled", false},
            {"security.webhookConfig",
             {{"enabled", true}, {"url", receiver.url("/hook")}, {"severityFilter", {"Critical"}}}}};
        std::filesystem::create_directories(config.path() / "morvalen-proxy");
        writeSettings(settingsBefore);
    }

    void writeSettings(const nlohmann::json& settings) {
        std::ofstream(config.path() / "morvalen-proxy" / "settings.json") << settings.dump();
    }
    nlohmann::json readSettings() const {
        std::ifstream file(config.path() / "morvalen-proxy" / "settings.json");
        return nlohmann::json::parse(file);
    }

    std::map<std::string, std::string> environment() const {
        return {{"XDG_CONFIG_HOME", config.path().string()},
                {"MORVALEN_SAFE_BROWSING_API_KEY", "test-key"},
                {"MORVALEN_WEBHOOK_TOKEN", "hook-token"}};
    }

    TestOrigin services{threatServices};
    TestOrigin receiver{[](const OriginRequest&) { return TestOrigin::text(204, ""); }};
    TestOrigin origin{[](const OriginRequest&) { return TestOrigin::text(200, "forwarded"); }};
    TempDir config;
    nlohmann::json settingsBefore;
};

TEST_F(HeadlessSecurity, BlockModeWithholdsAWebSocketMessageCarryingASecretAndClosesWith1008) {
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "block"}, environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const std::string secret = std::string("deploy key ") + awsKey;
    const ProcessResult session = runProcess(
        {"/usr/bin/python3", std::string(MORVALEN_SOURCE_DIR) + "/tests/support/websocket_session.py",
         std::to_string(port), "clean", "--secret", secret});
    ASSERT_EQ(session.exitCode, 0) << session.err;
    const auto result = nlohmann::json::parse(session.out);
    // The clean messages before it went both ways; the secret never reached the origin.
    EXPECT_TRUE(result["text"].get<bool>());
    EXPECT_TRUE(result["binary"].get<bool>());
    EXPECT_EQ(result["closeCode"], 1008);
    EXPECT_FALSE(result["originGotSecret"].get<bool>());
    const std::string printed = proxy.waitForOutput(" 101 ");
    EXPECT_NE(printed.find("ALERT [Critical] Credential Leak: AWS Access Key detected in traffic"),
              std::string::npos)
        << printed;
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0);
}

TEST_F(HeadlessSecurity, BlockModeAnswersTheBlockPageForListedFlaggedAndLookAlikeHosts) {
    ProxyProcess proxy({"--headless", "--port", "0", "-v", "--security", "block"}, environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const std::string feedsDone = proxy.waitForOutput("Feed update complete", 30000);
    EXPECT_NE(feedsDone.find("[ThreatFeedManager] HTTP 503 from http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(feedsDone.find("[ThreatFeedManager] Feed update complete. Success: true, URLs: 1, Domains: 1"),
              std::string::npos)
        << feedsDone;
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string url;
        std::string listed;  // as the page lists it, escaped
    };
    for (const Case& item : std::vector<Case>{
             {"http://payload.test/other/path",
              "<li><strong>[Critical]</strong> Malicious URL detected<br><small style='color: #666;'>"
              "URL &#39;http://payload.test/other/path&#39; found in URLhaus threat intelligence database"},
             {origin.url("/flagged"),
              "Malicious URL detected by Google Safe Browsing<br><small style='color: #666;'>URL &#39;" +
                  origin.url("/flagged") +
                  "&#39; flagged by Google Safe Browsing. Threat type: SOCIAL_ENGINEERING"},
             {"http://githuh.com/",
              "Domain &#39;githuh.com&#39; is suspiciously similar to &#39;github.com&#39;"}}) {
        const auto answer = runCurl({"-s", "-D", "-", "-x", proxyUrl, item.url});
        EXPECT_NE(answer.out.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << item.url;
        EXPECT_NE(answer.out.find(item.listed), std::string::npos) << answer.out;
    }
    EXPECT_EQ(runCurl({"-s", "-x", proxyUrl, origin.url("/clean")}).out, "forwarded");
    const std::string printed = proxy.waitForOutput("GET " + origin.url("/clean") + " 200");
    EXPECT_NE(printed.find("ALERT [Critical] Malicious URL: Malicious URL detected - http://payload.test/other/path"),
              std::string::npos)
        << printed;

    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0);
    // Blocked requests reached nobody and left no transaction line.
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(proxy.out().find(" GET http://payload.test/"), std::string::npos);
    // The Safe Browsing request carried the key and the URL in its JSON body.
    bool lookedUp = false;
    for (const auto& request : services.requests()) {
        if (!request.requestLine.starts_with("POST ")) continue;
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        const auto body = nlohmann::json::parse(request.body);
        EXPECT_EQ(body["client"]["clientId"], "morvalen-proxy");
        lookedUp |= body["threatInfo"]["threatEntries"][0]["url"] == origin.url("/flagged");
    }
    EXPECT_TRUE(lookedUp);
    // The run's mode and credentials were not written to the settings.
    EXPECT_EQ(readSettings(), settingsBefore);
    EXPECT_EQ(proxy.out().find("test-key"), std::string::npos);
    EXPECT_EQ(proxy.out().find("hook-token"), std::string::npos);
}

TEST_F(HeadlessSecurity, AlertModeForwardsPrintsEachAlertAndPostsTheSelectedOnes) {
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);

    const auto answer = runCurl({"-s", "-x", proxyUrl, "--data-binary",
                                 std::string("aws=") + awsKey + "&mail=dev@acme-corp.io", origin.url("/ci")});
    EXPECT_EQ(answer.out, "forwarded");
    const std::string printed = proxy.waitForOutput("POST " + origin.url("/ci") + " 200");
    EXPECT_NE(printed.find("ALERT [Critical] Credential Leak: AWS Access Key detected in traffic - " +
                           origin.url("/ci")),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("ALERT [Medium] PII Leak: Email Address detected in traffic"), std::string::npos);
    EXPECT_NE(printed.find(origin.url("/ci") + " - sent by curl ("), std::string::npos) << printed;

    // Only the critical one is posted, with the token from the environment.
    ASSERT_TRUE(receiver.waitForRequests(1));
    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0);
    const auto posted = receiver.requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].header("Authorization"), "Bearer hook-token");
    const auto payload = nlohmann::json::parse(posted[0].body);
    EXPECT_EQ(payload["severity"], "Critical");
    EXPECT_EQ(payload["type"], "Credential Leak");
    EXPECT_EQ(payload["source"], "morvalen-proxy");
    // The program that sent the secret, found from its socket.
    EXPECT_EQ(payload["process"]["name"], "curl") << payload;
    EXPECT_GT(payload["process"]["pid"].get<int>(), 0) << payload;
    EXPECT_FALSE(payload["process"].contains("commandLine")) << "it may hold credentials";
    EXPECT_EQ(readSettings(), settingsBefore);
}

TEST_F(HeadlessSecurity, AStopCountsTheWebhookPostsItCouldNotSendInOneLine) {
    // Takes every post and never answers.
    TestOrigin hanging([](const OriginRequest&) {
        OriginReply silence;
        silence.hangAfter = true;
        return silence;
    });
    settingsBefore["security.webhookConfig"]["url"] = hanging.url("/hook");
    writeSettings(settingsBefore);
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    // Twenty findings, each its own (another key each): twenty posts, the first of them stuck.
    constexpr std::size_t kFindings = 20;
    for (std::size_t i = 0; i < kFindings; ++i) {
        const std::string key = std::string("AKIAQWERTYUIOPASDF") + static_cast<char>('A' + i) + 'Z';
        runCurl({"-s", "-o", "/dev/null", "-x", "http://127.0.0.1:" + std::to_string(port),
                 "--data-binary", "aws=" + key, origin.url("/ci")});
    }
    ASSERT_EQ(proxy.waitForOutputCount("ALERT [Critical] Credential Leak", kFindings, 10000), kFindings);
    ASSERT_TRUE(hanging.waitForRequests(1));

    proxy.signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(proxy.waitForExit(6000), 0) << proxy.err();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(4));
    EXPECT_NE(proxy.out().find("[WebhookManager] 20 webhook posts not sent\n"), std::string::npos)
        << proxy.out();
    EXPECT_EQ(hanging.requests().size(), 1u);
}

// An upload of random bytes holds look-alikes of addresses; only its secret is reported, and the
// alert keeps the text around it, not the 4 MiB.
TEST_F(HeadlessSecurity, ABinaryUploadRaisesOnlyItsSecretAndItsAlertKeepsAnExcerpt) {
    std::mt19937 generator(20250601);
    std::string upload(4 << 20, '\0');
    for (char& byte : upload) byte = static_cast<char>(generator() & 0xFFU);
    upload.insert(1 << 20, " S@0.FQ ops@acme-corp.io ");
    upload.insert(3 << 20, std::string(" aws=") + awsKey + " ");
    const auto file = config.path() / "upload.bin";
    std::ofstream(file, std::ios::binary) << upload;

    const auto home = config.path() / "home";
    auto env = environment();
    env["HOME"] = home.string();
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, env);
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const auto answer = runCurl({"-s", "-x", "http://127.0.0.1:" + std::to_string(port), "-H",
                                 "Content-Type: application/octet-stream", "-H", "Expect:", "--data-binary",
                                 "@" + file.string(), origin.url("/upload")});
    EXPECT_EQ(answer.out, "forwarded");
    const std::string printed = proxy.waitForOutput("POST " + origin.url("/upload") + " 200");
    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0);
    EXPECT_EQ(proxy.out().find("PII Leak"), std::string::npos) << proxy.out();
    EXPECT_NE(printed.find("ALERT [Critical] Credential Leak: AWS Access Key detected in traffic"),
              std::string::npos)
        << printed;

    auto database = SqliteConnection::open(home / ".morvalen-proxy" / "transactions.db");
    auto row = database.prepare(
        "SELECT count(*), max(length(CAST(request_body AS BLOB))), max(request_headers IS NULL), "
        "max(response_body IS NULL), max(instr(request_body, 'aws=" + std::string(awsKey) +
        "') > 0) FROM security_alerts");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(row.columnInt64(0), 1);
    EXPECT_LE(row.columnInt64(1), static_cast<std::int64_t>(alertTextLimit));
    EXPECT_EQ(row.columnInt64(2), 1);
    EXPECT_EQ(row.columnInt64(3), 1);
    EXPECT_EQ(row.columnInt64(4), 1) << "the excerpt holds the finding";
}

TEST_F(HeadlessSecurity, SavedSettingsApplyWithoutTheOptionAndOffChecksNothing) {
    settingsBefore["security.filtersEnabled"] = true;
    settingsBefore["security.filterAction"] = "Block Request";
    writeSettings(settingsBefore);
    const std::string body = std::string("aws=") + awsKey;
    for (const bool off : {false, true}) {
        std::vector<std::string> arguments{"--headless", "--port", "0"};
        if (off) arguments.insert(arguments.end(), {"--security", "off"});
        const std::size_t serviceRequests = services.requests().size();
        ProxyProcess proxy(arguments, environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        const auto answer = runCurl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "-x",
                                     "http://127.0.0.1:" + std::to_string(port), "--data-binary", body,
                                     origin.url("/saved")});
        EXPECT_EQ(answer.out, off ? "200" : "403") << (off ? "off" : "saved");
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
        EXPECT_EQ(proxy.out().find("ALERT [Critical]") != std::string::npos, !off) << proxy.out();
        // A run that checks nothing fetches no feed and asks Safe Browsing nothing.
        if (off) {
            EXPECT_EQ(services.requests().size(), serviceRequests);
        }
    }
    EXPECT_EQ(readSettings(), settingsBefore);
}

}  // namespace
}  // namespace morvalen::test
