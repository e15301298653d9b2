// The terminal's alerts, whitelist, clear, trust and import commands through the real program,
// against the data folder of a real recording run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/SharedHome.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* awsKey = "AKIAQWERTYUIOPASDFGH";

std::string proxyAddress(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        found.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return found;
}

// A home for the data folder and a settings folder whose threat feeds are a loopback server
// that has none, so a run that checks requests never reaches the network.
class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string feeds = "http://127.0.0.1:" + std::to_string(noFeeds.port());
        fs::create_directories(config.path() / "morvalen-proxy");
        std::ofstream(config.path() / "morvalen-proxy" / "settings.json")
            << nlohmann::json{{"threatFeeds.urlhausServer", feeds},
                              {"threatFeeds.phishTankServer", feeds},
                              {"threatFeeds.openPhishServer", feeds},
                              {"threatFeeds.safeBrowsingServer", feeds}}
                   .dump();
    }

    std::map<std::string, std::string> environment() const {
        auto values = home.environment();
        values["XDG_CONFIG_HOME"] = config.path().string();
        return values;
    }

    ProcessResult command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {MORVALEN_PROXY_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProcess(argv, environment());
    }

    // Sends a request carrying a secret through the proxy; returns curl's status line code.
    std::string postSecret(std::uint16_t port, const std::string& path) const {
        return runCurl({"-x", proxyAddress(port), "-o", "/dev/null", "-w", "%{http_code}", "-d",
                        std::string("key=") + awsKey, origin.url(path)})
            .out;
    }

    TestOrigin noFeeds{[](const OriginRequest&) { return TestOrigin::text(404, ""); }};
    TestOrigin origin{[](const OriginRequest&) { return TestOrigin::text(200, "forwarded"); }};
    SharedHome home;
    TempDir config;
};

TEST_F(Operations, AlertsAreListedAcknowledgedExportedAndClearedBesideTheRunThatRaisedThem) {
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    ASSERT_EQ(postSecret(port, "/upload"), "200");
    proxy.waitForOutput("ALERT [Critical]");
    proxy.waitForOutput("/upload 200");

    // Stored within a second of being raised (the run goes on recording meanwhile): the
    // command runs again until it lists the alert.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ProcessResult listed;
    do {
        listed = command({"alerts", "list", "--severity", "critical"});
    } while (listed.out.empty() && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto alertLines = lines(listed.out);
    ASSERT_EQ(alertLines.size(), 1u) << listed.out;
    EXPECT_NE(alertLines[0].find(" Critical Credential Leak 127.0.0.1 AWS Access Key detected"),
              std::string::npos)
        << alertLines[0];
    const std::string id = alertLines[0].substr(0, alertLines[0].find(' '));
    EXPECT_EQ(command({"alerts", "list", "--severity", "low"}).out, "");

    // Table of usage mistakes: each exits 2 and changes nothing.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"alerts", "ack"}, {"alerts", "ack", "not-an-id"},
          {"alerts", "export", "--format", "xml"}, {"alerts", "list", "--severity", "urgent"},
          {"alerts", "list", "--limit", "0"}, {"alerts", "frobnicate"}}) {
        const ProcessResult result = command(wrong);
        EXPECT_EQ(result.exitCode, 2) << wrong.back();
        EXPECT_EQ(result.out, "") << wrong.back();
    }
    const ProcessResult unknownId = command({"alerts", "ack", "00000000-0000-4000-8000-000000000000"});
    EXPECT_EQ(unknownId.exitCode, 1);
    EXPECT_NE(unknownId.err.find("named no stored alert"), std::string::npos) << unknownId.err;

    EXPECT_EQ(command({"alerts", "list", "--unacknowledged"}).out, listed.out);
    const ProcessResult acknowledged = command({"alerts", "ack", id});
    EXPECT_EQ(acknowledged.exitCode, 0) << acknowledged.err;
    EXPECT_EQ(command({"alerts", "list", "--unacknowledged"}).out, "");

    const ProcessResult json = command({"alerts", "export", "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto exported = nlohmann::json::parse(json.out);
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0]["id"], id);
    EXPECT_EQ(exported[0]["acknowledged"], true);
    const fs::path csvFile = config.path() / "alerts.csv";
    const ProcessResult csv = command({"alerts", "export", "--format", "csv", "-o", csvFile.string()});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto csvLines = lines(readText(csvFile));
    ASSERT_EQ(csvLines.size(), 2u);
    EXPECT_EQ(csvLines[0], "Timestamp,Type,Severity,Message,Details,Acknowledged,Transaction,URL,Found In,Excerpt");
    EXPECT_NE(csvLines[1].find(",Credential Leak,Critical,"), std::string::npos) << csvLines[1];
    EXPECT_NE(csvLines[1].find(",Yes,"), std::string::npos) << csvLines[1];

    EXPECT_EQ(command({"alerts", "clear"}).exitCode, 0);
    EXPECT_EQ(command({"alerts", "list"}).out, "");
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0) << proxy.err();
}

TEST_F(Operations, AWhitelistChangeReachesTheRunningProgramWithinASecond) {
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "block"}, environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    ASSERT_EQ(postSecret(port, "/before"), "403");

    const ProcessResult added = command({"whitelist", "add", "  127.0.0.1 ", "Registry.Example.ORG"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(command({"whitelist", "list"}).out, "127.0.0.1\nregistry.example.org\n");
    // Both in one commit, taken in within a second.
    constexpr const char* changedLine = "The whitelist was changed by another program: ";
    ASSERT_EQ(proxy.waitForOutputCount(changedLine, 1, 1000), 1u);
    EXPECT_NE(proxy.out().find(std::string(changedLine) + "2 domains"), std::string::npos) << proxy.out();
    EXPECT_EQ(postSecret(port, "/whitelisted"), "200");

    const ProcessResult removed = command({"whitelist", "remove", "127.0.0.1"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    ASSERT_EQ(proxy.waitForOutputCount(changedLine, 2, 1000), 2u);
    EXPECT_NE(proxy.out().find(std::string(changedLine) + "1 domains"), std::string::npos) << proxy.out();
    EXPECT_EQ(postSecret(port, "/again"), "403");

    EXPECT_EQ(command({"whitelist", "remove", "never.listed"}).exitCode, 1);
    const ProcessResult url = command({"whitelist", "add", "https://registry.example.org/"});
    EXPECT_EQ(url.exitCode, 2);
    EXPECT_NE(url.err.find("not a domain name"), std::string::npos) << url.err;
    EXPECT_EQ(command({"whitelist", "list"}).out, "registry.example.org\n");
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0) << proxy.err();
}

TEST_F(Operations, ClearAllRefusesBesideARecorderAndThenEmptiesTrafficHistoryAndAlerts) {
    {
        ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        ASSERT_EQ(postSecret(port, "/kept"), "200");
        proxy.waitForOutput("/kept 200");

        const ProcessResult refused = command({"clear", "--all"});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("Nothing was cleared"), std::string::npos) << refused.err;
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
    }
    EXPECT_NE(command({"search"}).out.find("/kept"), std::string::npos);
    EXPECT_NE(command({"alerts", "list"}).out, "");
    ASSERT_TRUE(fs::exists(home.dataFolder() / "history.json"));

    const ProcessResult cleared = command({"clear", "--all"});
    ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
    EXPECT_NE(cleared.err.find("Removed 1 recorded exchange\n"), std::string::npos) << cleared.err;
    EXPECT_EQ(command({"search"}).out, "");
    EXPECT_EQ(command({"alerts", "list"}).out, "");
    EXPECT_FALSE(fs::exists(home.dataFolder() / "history.json"));
}

TEST_F(Operations, AHarFileBecomesStoredExchangesThatSearchExportAndReplayUse) {
    const std::string url = origin.url("/imported?q=1");
    const nlohmann::json document = {
        {"log",
         {{"version", "1.2"},
          {"creator", {{"name", "a browser"}, {"version", "1"}}},
          {"entries",
           {{{"startedDateTime", "2026-12-01T10:00:00.000Z"},
             {"time", 12.5},
             {"request",
              {{"method", "POST"},
               {"url", url},
               {"httpVersion", "HTTP/1.1"},
               {"headers", {{{"name", "Content-Type"}, {"value", "text/plain"}}}},
               {"postData", {{"mimeType", "text/plain"}, {"text", "hello from a browser"}}},
               {"bodySize", 20}}},
             {"response",
              {{"status", 201},
               {"headers", nlohmann::json::array()},
               {"content", {{"size", 3}, {"mimeType", "application/octet-stream"}, {"text", "//4A"}, {"encoding", "base64"}}}}}},
            {{"startedDateTime", "2026-12-01T10:00:01.000Z"}, {"request", {{"method", "GET"}}}},
            {{"startedDateTime", "2026-12-01T10:00:02.000Z"},
             {"request", {{"method", "GET"}, {"url", origin.url("/failed")}}},
             {"response", {{"status", 0}, {"_error", "net::ERR_CONNECTION_RESET"}}}}}}}}};
    const fs::path file = config.path() / "session.har";
    std::ofstream(file) << document.dump();

    const ProcessResult imported = command({"import", file.string()});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_EQ(lines(imported.out).size(), 2u) << imported.out;
    EXPECT_NE(imported.err.find("Imported 2 exchanges from " + file.string() + "; skipped 1 unreadable entry"),
              std::string::npos)
        << imported.err;

    const ProcessResult found = command({"search", "status:201"});
    ASSERT_EQ(lines(found.out).size(), 1u) << found.out;
    const std::string id = found.out.substr(0, found.out.find(' '));
    EXPECT_NE(command({"search", "status:error"}).out.find("/failed"), std::string::npos);

    const auto har = nlohmann::json::parse(command({"har", "status:201"}).out);
    const auto& entry = har["log"]["entries"][0];
    EXPECT_EQ(entry["request"]["url"], url);
    EXPECT_EQ(entry["request"]["postData"]["text"], "hello from a browser");
    EXPECT_EQ(entry["response"]["content"]["text"], "//4A");
    EXPECT_EQ(entry["response"]["content"]["encoding"], "base64");
    EXPECT_EQ(entry["time"], 12.5);

    const ProcessResult replayed = command({"replay", id});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    ASSERT_FALSE(origin.requests().empty());
    EXPECT_EQ(origin.requests().back().body, "hello from a browser");

    // Files that are not HAR are refused whole.
    for (const std::string& text : {std::string("not json at all"), std::string(R"({"log": {"pages": []}})")}) {
        std::ofstream(file, std::ios::trunc) << text;
        const ProcessResult refused = command({"import", file.string()});
        EXPECT_EQ(refused.exitCode, 1) << text;
        EXPECT_NE(refused.err.find("not a HAR file"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(command({"import", (config.path() / "missing.har").string()}).exitCode, 1);
}

TEST_F(Operations, TrustCheckExitsNonZeroWhileTheSystemStoreDoesNotTrustTheRoot) {
    const ProcessResult beforeAnyRun = command({"trust", "check"});
    EXPECT_EQ(beforeAnyRun.exitCode, 1);
    EXPECT_NE(beforeAnyRun.err.find("No root certificate yet"), std::string::npos) << beforeAnyRun.err;
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, environment());
        ASSERT_NE(proxy.waitUntilListening(), 0) << proxy.err();
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
    }
    const ProcessResult checked = command({"trust", "check"});
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(lines(checked.out).front(), "System: not trusted") << checked.out;
    EXPECT_EQ(command({"trust", "sideways"}).exitCode, 2);
    EXPECT_EQ(command({"trust", "--help"}).exitCode, 0);
}

}  // namespace
}  // namespace morvalen::test
