// The morvalen-proxy program run headless, as a user would start it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/ScriptedOrigin.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

TEST(HeadlessRun, PrintsEachExchangeAndStopsCleanlyOnSignals) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(201, "made"); });
    for (const int stopSignal : {SIGINT, SIGTERM}) {
        ProxyProcess proxy({"--headless", "--port", "0"});
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        const auto result = runCurl({"-x", "http://127.0.0.1:" + std::to_string(port),
                                     "-X", "POST", "-d", "x=1", origin.url("/things")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "made");
        const std::string out = proxy.waitForOutput(" ms\n");
        EXPECT_NE(out.find(" POST " + origin.url("/things") + " 201 "), std::string::npos) << out;
        proxy.signal(stopSignal);
        EXPECT_EQ(proxy.waitForExit(), 0);
        EXPECT_NE(proxy.err().find("Proxy stopped"), std::string::npos);
    }
}

TEST(HeadlessRun, PortInUseEndsWithAMessageAndFailureStatus) {
    ProxyProcess first({"--headless", "--port", "0"});
    const std::uint16_t port = first.waitUntilListening();
    ASSERT_NE(port, 0);
    ProxyProcess second({"--headless", "--port", std::to_string(port)});
    EXPECT_NE(second.waitForExit(), 0);
    EXPECT_NE(second.out().find("Failed to start proxy: Address already in use"), std::string::npos)
        << second.out();
}

TEST(HeadlessRun, VerboseFlagPrintsTheEngineDiagnostics) {
    TestOrigin origin([](const OriginRequest&) {
        return TestOrigin::text(302, "", {{"Location", "/elsewhere"}});
    });
    ProxyProcess proxy({"--headless", "--port", "0", "-v"});
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0);
    runCurl({"-x", "http://127.0.0.1:" + std::to_string(port), origin.url("/old")});
    const std::string out = proxy.waitForOutput("Redirect to");
    EXPECT_NE(out.find("[PROXY] Response: 302 for GET " + origin.url("/old")), std::string::npos) << out;
    EXPECT_NE(out.find("[PROXY]   -> Redirect to: /elsewhere"), std::string::npos);
}

TEST(HeadlessRun, TheUpstreamResponseTimeoutComesFromTheSettingsFileAndTheFailureIsRecorded) {
    // Accepts, reads, and never answers.
    ScriptedOrigin origin([](ByteChannel& channel) { channel.readUntilClosed(); });
    TempDir config;
    std::filesystem::create_directories(config.path() / "morvalen-proxy");
    std::ofstream(config.path() / "morvalen-proxy" / "settings.json")
        << nlohmann::json{{"proxy.upstreamResponseTimeoutSeconds", 1}}.dump();
    const std::string home = ProxyProcess::makeHome();
    const std::map<std::string, std::string> environment = {{"XDG_CONFIG_HOME", config.path().string()},
                                                            {"HOME", home}};
    const std::string url = "http://127.0.0.1:" + std::to_string(origin.port()) + "/never";
    const std::string reason = "the upstream server did not answer within 1 s";
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, environment);
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        const auto result = runCurl({"-s", "-w", "\n%{http_code}", "-x", "http://127.0.0.1:" + std::to_string(port), url});
        EXPECT_EQ(result.out, "Morvalen Proxy could not complete the request: " + reason + "\n\n504");
        // Printed without a status, with what failed.
        const std::string printed = proxy.waitForOutput("(" + reason + ")\n");
        EXPECT_NE(printed.find(" GET " + url + " - "), std::string::npos) << printed;
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
    }
    ProxyProcess failures({"search", "status:error"}, environment);
    ASSERT_EQ(failures.waitForExit(), 0) << failures.err();
    EXPECT_NE(failures.out().find(" GET " + url + " - "), std::string::npos) << failures.out();
    EXPECT_NE(failures.out().find("(" + reason + ")"), std::string::npos) << failures.out();
    ProxyProcess har({"har"}, environment);
    ASSERT_EQ(har.waitForExit(), 0) << har.err();
    const auto response = nlohmann::json::parse(har.out())["log"]["entries"].at(0)["response"];
    EXPECT_EQ(response["status"], 0);
    EXPECT_EQ(response["_error"], reason);
}

TEST(HeadlessRun, BadArgumentsAreRefusedWithUsage) {
    ProxyProcess proxy({"--port", "99999"});
    EXPECT_EQ(proxy.waitForExit(), 2);
    EXPECT_NE(proxy.err().find("Usage: morvalen-proxy"), std::string::npos);
}

TEST(HeadlessRun, CapturedTrafficIsStoredAndSearchable) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(404, "missing"); });
    const std::string home = ProxyProcess::makeHome();
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, {{"HOME", home}});
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0);
        for (const std::string path : {"/login", "/api/items"}) {
            runCurl({"-x", "http://127.0.0.1:" + std::to_string(port), origin.url(path)});
        }
        proxy.waitForOutput("/api/items");
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
    }
    // The history file and the database both hold what was captured before the stop.
    EXPECT_TRUE(std::filesystem::exists(home + "/.morvalen-proxy/history.json"));
    ProxyProcess freeText({"search", "login"}, {{"HOME", home}});
    ASSERT_EQ(freeText.waitForExit(), 0) << freeText.err();
    EXPECT_NE(freeText.out().find("GET " + origin.url("/login") + " 404"), std::string::npos)
        << freeText.out();
    EXPECT_EQ(freeText.out().find("/api/items"), std::string::npos);
    ProxyProcess filtered({"search", "status:404", "--oldest"}, {{"HOME", home}});
    ASSERT_EQ(filtered.waitForExit(), 0) << filtered.err();
    const std::string out = filtered.out();
    EXPECT_LT(out.find("/login"), out.find("/api/items")) << out;

    // The same selection as a HAR document, and a stored exchange sent again by its id.
    ProxyProcess har({"har", "status:404", "-o", home + "/out.har"}, {{"HOME", home}});
    ASSERT_EQ(har.waitForExit(), 0) << har.err();
    std::ifstream harFile(home + "/out.har");
    const auto document = nlohmann::json::parse(harFile);
    EXPECT_EQ(document["log"]["version"], "1.2");
    EXPECT_EQ(document["log"]["entries"].size(), 2u);

    const std::size_t lineStart = out.rfind('\n', out.find(" GET ")) + 1;  // npos + 1 == 0
    const std::string id = out.substr(lineStart, out.find(' ', lineStart) - lineStart);
    ProxyProcess replay({"replay", id}, {{"HOME", home}});
    EXPECT_EQ(replay.waitForExit(), 0) << replay.out() << replay.err();  // a 404 is still an answer
    EXPECT_NE(replay.out().find("Replay completed: 404"), std::string::npos) << replay.out();
    EXPECT_EQ(origin.requests().size(), 3u);
    ProxyProcess after({"search", "login"}, {{"HOME", home}});
    ASSERT_EQ(after.waitForExit(), 0);
    const std::string again = after.out();
    std::size_t lines = 0;
    for (std::size_t at = again.find("/login"); at != std::string::npos; at = again.find("/login", at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << again;
    std::filesystem::remove_all(home);
}

// A URL typed at the terminal is where the request goes: another port here, and the record
// shows that URL; a line that is not an http URL sends nothing and asks again.
TEST(HeadlessRun, BreakOnSendsARequestToAUrlTypedOnTheTerminal) {
    TestOrigin original([](const OriginRequest&) { return TestOrigin::text(200, "original"); });
    TestOrigin other([](const OriginRequest& request) {
        return TestOrigin::text(200, "other:" + request.requestLine + "|" + request.header("Host"));
    });
    ProxyProcess proxy({"--headless", "--port", "0", "--break-on", "requests"}, {}, true);
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0);
    auto moved = std::async(std::launch::async, [&] {
        return runCurl({"-x", "http://127.0.0.1:" + std::to_string(port), original.url("/start")});
    });
    proxy.waitForOutput("change the [u]rl");
    proxy.writeInput("u\n");
    proxy.waitForOutput("New URL");
    proxy.writeInput("ftp://127.0.0.1/file\n");
    proxy.waitForOutput("Not an absolute http:// or https:// URL; nothing was sent.");
    proxy.writeInput("u\n");
    const std::string target = "http://localhost:" + std::to_string(other.port()) + "/moved?x=1";
    proxy.writeInput(target + "\n");
    EXPECT_EQ(moved.get().out, "other:GET /moved?x=1 HTTP/1.1|localhost:" + std::to_string(other.port()));
    EXPECT_TRUE(original.requests().empty());
    proxy.waitForOutput(target);  // the exchange's line names the URL it went to
}

TEST(HeadlessRun, BreakOnAsksOnTheTerminalToForwardDropOrEdit) {
    TestOrigin origin([](const OriginRequest& request) { return TestOrigin::text(200, "got:" + request.body); });
    ProxyProcess proxy({"--headless", "--port", "0", "--break-on", "requests", "--filter", "/api"},
                       {{"EDITOR", "sed -i s/original/edited/"}}, true);
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);

    // Outside the filter nothing pauses.
    EXPECT_EQ(runCurl({"-x", proxyUrl, origin.url("/free")}).out, "got:");

    auto edited = std::async(std::launch::async, [&] {
        return runCurl({"-x", proxyUrl, "-d", "original body", origin.url("/api/one")});
    });
    EXPECT_NE(proxy.waitForOutput("[e]dit the body?").find("Paused request: POST " + origin.url("/api/one")),
              std::string::npos);
    proxy.writeInput("e\n");
    EXPECT_EQ(edited.get().out, "got:edited body");

    // An edit that changes nothing sends nothing: the item is asked about again.
    auto unchanged = std::async(std::launch::async, [&] {
        return runCurl({"-x", proxyUrl, "-d", "plain body", origin.url("/api/same")});
    });
    proxy.waitForOutput("Paused request: POST " + origin.url("/api/same"));
    proxy.writeInput("e\n");
    proxy.waitForOutput("The body is unchanged; nothing was sent.");
    EXPECT_EQ(origin.requests().size(), 2u);
    proxy.writeInput("f\n");
    EXPECT_EQ(unchanged.get().out, "got:plain body");

    // A binary body is never edited as text: the refusal sends nothing, forwarding sends it as is.
    const std::string binary("\x89PNG\0\xff\xfe", 7);
    auto refused = std::async(std::launch::async, [&] {
        return runProcess({"curl", "-s", "--noproxy", "", "-x", proxyUrl, "--data-binary", "@-",
                           "-o", "/dev/null", "-w", "%{http_code}", origin.url("/api/bytes")},
                          {}, binary);
    });
    proxy.waitForOutput("Paused request: POST " + origin.url("/api/bytes"));
    proxy.writeInput("e\n");
    proxy.waitForOutput("The body is binary (7 bytes) and cannot be edited as text; nothing was sent.");
    EXPECT_EQ(origin.requests().size(), 3u);
    proxy.writeInput("f\n");
    EXPECT_EQ(refused.get().out, "200");
    ASSERT_TRUE(origin.waitForRequests(4));
    EXPECT_TRUE(origin.requests()[3].body == binary);

    auto dropped = std::async(std::launch::async, [&] {
        return runCurl({"-x", proxyUrl, "-o", "/dev/null", "-w", "%{http_code}", origin.url("/api/two")});
    });
    proxy.waitForOutput("Paused request: GET " + origin.url("/api/two"));
    proxy.writeInput("d\n");
    EXPECT_EQ(dropped.get().out, "502");

    // When the terminal goes away, paused items are forwarded instead of waiting forever.
    auto forwarded = std::async(std::launch::async, [&] {
        return runCurl({"-x", proxyUrl, origin.url("/api/three")});
    });
    proxy.waitForOutput("Paused request: GET " + origin.url("/api/three"));
    proxy.closeInput();
    EXPECT_EQ(forwarded.get().out, "got:");
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0);
}

TEST(HeadlessRun, InterceptsHttpsWithItsOwnRootAndServesItToDevices) {
    TestAuthority originAuthority("Headless Origin CA");
    const auto leaf = originAuthority.issue("localhost", {"localhost"});
    TestOrigin origin([](const OriginRequest& request) {
        return TestOrigin::text(200, "secure:" + request.requestLine);
    }, leaf.first, leaf.second);
    const std::string home = ProxyProcess::makeHome();
    ProxyProcess proxy({"--headless", "--port", "0"},
                       {{"HOME", home}, {"SSL_CERT_FILE", originAuthority.certificateFile()}});
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);
    const std::string url = "https://localhost:" + std::to_string(origin.port()) + "/secret?x=1";

    // The first tunnel creates the root; from then on a client that trusts it verifies the leaf.
    runCurl({"-x", proxyUrl, "-k", url});
    const std::string root = home + "/.morvalen-proxy/ca-cert.pem";
    ASSERT_TRUE(std::filesystem::exists(root));
    const auto trusted = runCurl({"-x", proxyUrl, "--cacert", root, url});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
    EXPECT_EQ(trusted.out, "secure:GET /secret?x=1 HTTP/1.1");
    EXPECT_NE(proxy.waitForOutput("GET " + url + " 200").find(url), std::string::npos);

    const auto served = runCurl({proxyUrl + "/ca-cert.pem"});
    std::ifstream file(root);
    const std::string onDisk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(served.out, onDisk);
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0);
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace morvalen::test
