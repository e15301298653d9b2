// Credentials meant for the proxy (Proxy-Authorization, a URL's user-info) through the real
// program: never forwarded, recorded, printed, exported or replayed, and the program's own
// credentials kept in a private file of their own when no Secret Service answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"
#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/RawClient.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// "alice:hunter2" and the URL's password: neither may appear anywhere the program writes.
constexpr const char* proxyCredential = "Basic YWxpY2U6aHVudGVyMg==";
constexpr const char* urlPassword = "s3cretPw";
const std::string awsKey = std::string("AKIA") + "QYLPMN3K7RZT4WBD";

class ProxyCredentialsRun : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        return {{"HOME", (dir.path() / "home").string()},
                {"XDG_CONFIG_HOME", (dir.path() / "config").string()}};
    }
    fs::path dataFolder() const { return dir.path() / "home" / ".morvalen-proxy"; }
    fs::path configFolder() const { return dir.path() / "config" / "morvalen-proxy"; }

    // Runs one of the commands that read the stored traffic to its end.
    ProxyProcess& command(std::vector<std::string> arguments) {
        commands.push_back(std::make_unique<ProxyProcess>(std::move(arguments), environment()));
        EXPECT_EQ(commands.back()->waitForExit(), 0) << commands.back()->err();
        return *commands.back();
    }

    // Everything the program wrote about the traffic: database, its log, the history file.
    std::string writtenFiles() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dataFolder())) all += readText(entry.path());
        return all;
    }

    TempDir dir;
    TestOrigin origin{[](const OriginRequest&) { return TestOrigin::text(200, "stored"); }};
    std::vector<std::unique_ptr<ProxyProcess>> commands;
};

TEST_F(ProxyCredentialsRun, ProxyCredentialsAreNeitherForwardedRecordedPrintedExportedNorReplayed) {
    fs::create_directories(dir.path() / "home");
    const std::string target = "http://bob:" + std::string(urlPassword) + "@127.0.0.1:" +
                               std::to_string(origin.port()) + "/upload?x=1";
    const std::string shown = origin.url("/upload?x=1");
    const std::string body = "key=" + awsKey;
    {
        ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        RawClient client(port);
        client.send("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) +
                    "\r\nProxy-Authorization: " + proxyCredential + "\r\nX-Kept: yes\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        const auto answer = client.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_EQ(bodyOf(*answer), "stored");
        const std::string printed = proxy.waitForOutput("POST " + shown + " 200");
        EXPECT_NE(printed.find("ALERT [Critical] Credential Leak: AWS Access Key detected in traffic - " + shown),
                  std::string::npos)
            << printed;
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
        for (const std::string& output : {proxy.out(), proxy.err()}) {
            EXPECT_EQ(output.find(urlPassword), std::string::npos) << output;
            EXPECT_EQ(output.find(proxyCredential), std::string::npos) << output;
        }
    }
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].header("Proxy-Authorization"), "");

    // Not in the database, its write-ahead log or the history file; the record says a
    // Proxy-Authorization was sent.
    const std::string written = writtenFiles();
    EXPECT_EQ(written.find(urlPassword), std::string::npos);
    EXPECT_EQ(written.find("YWxpY2U6aHVudGVyMg"), std::string::npos);

    const std::string found = command({"search"}).out();
    EXPECT_NE(found.find("POST " + shown + " 200"), std::string::npos) << found;
    const std::string id = found.substr(0, found.find(' '));
    const auto har = nlohmann::json::parse(command({"har"}).out());
    const auto& request = har["log"]["entries"][0]["request"];
    EXPECT_EQ(request["url"], shown);
    bool redacted = false;
    for (const auto& header : request["headers"]) {
        if (header["name"] == "Proxy-Authorization") redacted = header["value"] == "<redacted>";
    }
    EXPECT_TRUE(redacted) << request.dump();

    const std::string replayed = command({"replay", id}).out();
    EXPECT_EQ(replayed.find(urlPassword), std::string::npos) << replayed;
    ASSERT_EQ(origin.requests().size(), 2u);
    const OriginRequest again = origin.requests()[1];
    EXPECT_EQ(again.header("Proxy-Authorization"), "");
    EXPECT_EQ(again.header("Authorization"), "") << "no user-info sent as Basic credentials";
    EXPECT_EQ(again.header("X-Kept"), "yes");
    EXPECT_EQ(again.body, body);
}

// Rows stored before the record dropped them still hold both; replay never sends them.
TEST_F(ProxyCredentialsRun, ReplayDropsCredentialsFromRowsStoredBeforeTheyWereRedacted) {
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = "GET";
    fields.url = "http://bob:" + std::string(urlPassword) + "@127.0.0.1:" + std::to_string(origin.port()) + "/old";
    fields.host = "127.0.0.1";
    fields.path = "/old";
    fields.statusCode = 200;
    fields.requestHeaders = {{"Proxy-Authorization", proxyCredential}, {"X-Kept", "yes"}};
    const Transaction old(std::move(fields));
    {
        RunLoop loop;
        DatabaseManager database(dataFolder() / "transactions.db", loop);
        bool stored = false;
        database.insertTransaction(old, [&stored] { stored = true; });
        ASSERT_TRUE(loop.runUntil([&] { return stored; }, 10s));
    }
    const std::string printed = command({"search"}).out() + command({"replay", old.id().toString()}).out();
    EXPECT_EQ(printed.find(urlPassword), std::string::npos) << printed;
    EXPECT_NE(printed.find(origin.url("/old")), std::string::npos) << printed;
    ASSERT_EQ(origin.requests().size(), 1u);
    const OriginRequest sent = origin.requests()[0];
    EXPECT_EQ(sent.header("Proxy-Authorization"), "");
    EXPECT_EQ(sent.header("Authorization"), "");
    EXPECT_EQ(sent.header("X-Kept"), "yes");
}

// Without a Secret Service (the tests' bus is disabled) the webhook token and the Safe Browsing
// key that an older version left in settings.json move to a private file of their own, which
// the next run reads.
TEST_F(ProxyCredentialsRun, WithoutASecretServiceCredentialsLeaveTheSettingsForAPrivateFile) {
    // Feeds and Safe Browsing on loopback; a look-up names the key it was sent with.
    TestOrigin services([](const OriginRequest&) { return TestOrigin::text(200, "{}"); });
    const std::string servicesURL = "http://127.0.0.1:" + std::to_string(services.port());
    fs::create_directories(configFolder());
    const fs::path settingsFile = configFolder() / "settings.json";
    std::ofstream(settingsFile) << nlohmann::json{
        {"safeBrowsingAPIKey", "legacy-browsing-key"},
        {"threatFeeds.urlhausServer", servicesURL},
        {"threatFeeds.phishTankServer", servicesURL},
        {"threatFeeds.openPhishServer", servicesURL},
        {"threatFeeds.safeBrowsingServer", servicesURL},
        {"security.webhookConfig",
         {{"enabled", false}, {"url", "http://127.0.0.1:9/hook"}, {"authToken", "legacy-hook-token"},
          {"severityFilter", {"Critical"}}}}}.dump();
    fs::permissions(settingsFile, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    const fs::path credentialsFile = configFolder() / "credentials.json";

    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first run" : "second run");
        if (!first) {
            // A wider mode set by hand is narrowed when the file is read.
            fs::permissions(credentialsFile, fs::perms::group_read | fs::perms::others_read,
                            fs::perm_options::add);
        }
        ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        const std::size_t lookups = services.requests().size();
        runCurl({"-x", "http://127.0.0.1:" + std::to_string(port), origin.url("/checked")});
        proxy.waitForOutput("GET " + origin.url("/checked"));
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
        const std::string narrowed = (first ? "settings.json" : "credentials.json") +
                                     std::string(" could be read by others; its mode is now 0600");
        EXPECT_NE(proxy.out().find(narrowed), std::string::npos) << proxy.out();
        bool keyUsed = false;
        const auto received = services.requests();
        for (std::size_t index = lookups; index < received.size(); ++index) {
            keyUsed |= received[index].requestLine.find("?key=legacy-browsing-key ") != std::string::npos;
        }
        EXPECT_TRUE(keyUsed);

        EXPECT_EQ(modeOf(settingsFile), 0600U);
        const std::string settings = readText(settingsFile);
        EXPECT_EQ(settings.find("legacy-browsing-key"), std::string::npos) << settings;
        EXPECT_EQ(settings.find("legacy-hook-token"), std::string::npos) << settings;
        EXPECT_NE(settings.find("http://127.0.0.1:9/hook"), std::string::npos) << "the rest stays";
        EXPECT_EQ(modeOf(credentialsFile), 0600U);
        const auto credentials = nlohmann::json::parse(readText(credentialsFile));
        EXPECT_EQ(credentials["com.morvalen.proxy"]["safeBrowsingAPIKey"], "legacy-browsing-key");
        EXPECT_EQ(credentials["com.morvalen.proxy"]["webhookAuthToken"], "legacy-hook-token");
    }
}

}  // namespace
}  // namespace morvalen::test
