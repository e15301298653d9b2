// WebSocket messages through the real proxy, run headless, with a real WebSocket origin and
// client: stored with their exchange, found by `search --bodies` and exported in the HAR.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

const std::string kSessionScript = std::string(MORVALEN_SOURCE_DIR) + "/tests/support/websocket_session.py";

struct Case {
    const char* name;
    bool tls;
    bool compression;
};

class WebSocketCaptureRun : public ::testing::TestWithParam<Case> {};

TEST_P(WebSocketCaptureRun, MessagesEachWayAreSearchedAndExported) {
    const Case& c = GetParam();
    TestAuthority originAuthority("WebSocket Origin CA");
    const auto leaf = originAuthority.issue("localhost", {"localhost"});
    const std::string home = ProxyProcess::makeHome();
    const std::map<std::string, std::string> environment = {
        {"HOME", home}, {"SSL_CERT_FILE", originAuthority.certificateFile()}};
    const std::string marker = std::string("marker-") + c.name;
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, environment);
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        std::vector<std::string> session = {"/usr/bin/python3", kSessionScript, std::to_string(port), marker};
        if (c.tls) {
            // The proxy's root exists once the first intercepted tunnel asked for a leaf.
            TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); },
                              leaf.first, leaf.second);
            runCurl({"-x", "http://127.0.0.1:" + std::to_string(port), "-k",
                     "https://localhost:" + std::to_string(origin.port()) + "/"});
            for (const std::string& part : {std::string("--tls"), leaf.first, leaf.second,
                                            home + "/.morvalen-proxy/ca-cert.pem"}) {
                session.push_back(part);
            }
        }
        if (!c.compression) session.push_back("--no-compression");
        const ProcessResult result = runProcess(session);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto echoed = nlohmann::json::parse(result.out);
        EXPECT_TRUE(echoed["text"].get<bool>());
        EXPECT_TRUE(echoed["binary"].get<bool>());
        EXPECT_EQ(echoed["extensions"].get<std::string>().find("permessage-deflate") != std::string::npos,
                  c.compression);
        proxy.waitForOutput(" 101 ");
        proxy.signal(SIGTERM);
        EXPECT_EQ(proxy.waitForExit(), 0) << proxy.err();
    }

    // Only the message text holds the marker: the exchange is found by its messages.
    ProxyProcess plain({"search", marker}, environment);
    EXPECT_EQ(plain.waitForExit(), 0) << plain.err();
    EXPECT_EQ(plain.out(), "");
    ProxyProcess bodies({"search", "--bodies", marker}, environment);
    EXPECT_EQ(bodies.waitForExit(), 0) << bodies.err();
    EXPECT_NE(bodies.out().find(" 101 "), std::string::npos) << bodies.out();

    ProxyProcess har({"har", "--bodies", marker}, environment);
    ASSERT_EQ(har.waitForExit(), 0) << har.err();
    const auto document = nlohmann::json::parse(har.out());
    const auto& entries = document["log"]["entries"];
    ASSERT_EQ(entries.size(), 1u);
    const auto& messages = entries[0]["_webSocketMessages"];
    ASSERT_EQ(messages.size(), 4u) << messages.dump();
    const std::string text = "hello " + marker + " " + [] {
        std::string words;
        for (int i = 0; i < 20; ++i) words += "words ";
        return words;
    }();
    const std::string binary = std::string("\x00\x01\x02\xff", 4) + marker;
    const std::vector<std::pair<std::string, int>> expected = {
        {"send", 1}, {"receive", 1}, {"send", 2}, {"receive", 2}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i]["type"], expected[i].first) << i;
        EXPECT_EQ(messages[i]["opcode"], expected[i].second) << i;
        EXPECT_GT(messages[i]["time"].get<double>(), 1.6e9) << i;
        EXPECT_EQ(messages[i]["data"], expected[i].second == 1 ? text : encodeBase64(binary)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, WebSocketCaptureRun,
                         ::testing::Values(Case{"plain", false, false}, Case{"deflate", false, true},
                                           Case{"tls", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvalen::test
