// The program's own requests (feed downloads, Safe Browsing look-ups, webhook posts) with the
// proxy environment variables pointing at its own listener, as in the headless CI recipe: they
// must go out direct, or each webhook post is checked, raises an alert and is posted again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

// Shaped like a Google API key: through the proxy it would itself be reported as a leak.
constexpr const char* safeBrowsingKey = "AIzaSyD3x9Kq2LmN7pR4tV8wY1zB5cF6gH0jJkM";
// Random enough that "Bearer <token>" is reported when the post passes the check.
constexpr const char* webhookToken = "hk_7f3Kq9ZpX2mWvB4nT6yR";
constexpr const char* awsKey = "AKIAQWERTYUIOPASDFGH";

// A port free right now, for a listener whose address the environment must name before it starts.
std::uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    std::uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

TEST(SelfRequestLoopTest, OwnRequestsBypassTheOwnListenerNamedByTheProxyEnvironment) {
    TestOrigin services([](const OriginRequest& request) {
        if (request.requestLine.starts_with("POST /v4/threatMatches:find?key=")) {
            return TestOrigin::text(200, "{}");
        }
        return TestOrigin::text(200, "");  // empty feeds
    });
    TestOrigin receiver([](const OriginRequest&) { return TestOrigin::text(204, ""); });
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "forwarded"); });
    TempDir config;
    const std::string base = "http://127.0.0.1:" + std::to_string(services.port());
    std::filesystem::create_directories(config.path() / "morvalen-proxy");
    std::ofstream(config.path() / "morvalen-proxy" / "settings.json")
        << nlohmann::json{{"threatFeeds.urlhausServer", base},
                          {"threatFeeds.phishTankServer", base},
                          {"threatFeeds.openPhishServer", base},
                          {"threatFeeds.safeBrowsingServer", base},
                          {"security.webhookConfig",
                           {{"enabled", true},
                            {"url", receiver.url("/hook")},
                            {"severityFilter", {"Critical", "High", "Medium"}}}}}
               .dump();

    const std::uint16_t port = freePort();
    ASSERT_NE(port, 0);
    const std::string proxyUrl = "http://localhost:" + std::to_string(port);
    ProxyProcess proxy({"--headless", "--port", std::to_string(port), "--security", "alert"},
                       {{"XDG_CONFIG_HOME", config.path().string()},
                        {"MORVALEN_SAFE_BROWSING_API_KEY", safeBrowsingKey},
                        {"MORVALEN_WEBHOOK_TOKEN", webhookToken},
                        {"http_proxy", proxyUrl},
                        {"https_proxy", proxyUrl},
                        {"no_proxy", ""}});
    ASSERT_EQ(proxy.waitUntilListening(), port) << proxy.err();

    const auto answer = runCurl({"-s", "-x", proxyUrl, "--data-binary",
                                 std::string("aws=") + awsKey, origin.url("/ci")});
    EXPECT_EQ(answer.out, "forwarded");
    proxy.waitForOutput("[WebhookManager] Alert delivered to webhook successfully");
    // A later request through the proxy: a post looping back would have been checked by now.
    EXPECT_EQ(runCurl({"-s", "-x", proxyUrl, origin.url("/done")}).out, "forwarded");
    proxy.waitForOutput("GET " + origin.url("/done") + " 200");
    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0);

    const std::string out = proxy.out();
    EXPECT_EQ(receiver.requests().size(), 1u) << out;
    // The look-ups and downloads reached the services direct, never through the proxy.
    bool lookedUp = false;
    for (const auto& request : services.requests()) {
        lookedUp |= request.requestLine.starts_with("POST /v4/threatMatches:find?key=");
    }
    EXPECT_TRUE(lookedUp);
    for (const std::string& ownRequest :
         {std::string("/v4/threatMatches:find"), std::string("/downloads/csv_recent/"),
          receiver.url("/hook")}) {
        EXPECT_EQ(out.find(ownRequest), std::string::npos) << ownRequest << "\n" << out;
    }
    EXPECT_EQ(out.find("ALERT"), out.rfind("ALERT")) << "one alert only:\n" << out;
    EXPECT_EQ(out.find(safeBrowsingKey), std::string::npos);
    EXPECT_EQ(proxy.err().find(safeBrowsingKey), std::string::npos);
    EXPECT_EQ(out.find(webhookToken), std::string::npos);
}

}  // namespace
}  // namespace morvalen::test
