// Each recorded exchange names the program on this machine that sent it: found through the
// kernel's socket table and /proc, with the test's own child processes as the clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/SharedHome.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

std::string proxyAddress(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

ProcessResult command(const SharedHome& home, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {MORVALEN_PROXY_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv, home.environment());
}

// Runs the command again until its output holds `text` (the run commits within a second).
ProcessResult commandUntil(const SharedHome& home, const std::vector<std::string>& arguments,
                           const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ProcessResult result;
    do {
        result = command(home, arguments);
    } while (result.out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline);
    return result;
}

TEST(ClientProcessRun, EachExchangeNamesTheProgramThatSentItAndSearchFindsItByName) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();

    ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/by-curl")}).exitCode, 0);
    // A second client program, which says its own pid.
    const std::string script =
        "import os, urllib.request\n"
        "print(os.getpid(), flush=True)\n"
        "proxy = urllib.request.ProxyHandler({'http': '" + proxyAddress(port) + "'})\n"
        "urllib.request.build_opener(proxy).open('" + origin.url("/by-python") + "').read()\n";
    const ProcessResult python = runProcess({"/usr/bin/python3", "-c", script, "marker-argument"});
    ASSERT_EQ(python.exitCode, 0) << python.err;
    const int pythonPid = std::stoi(python.out);

    const ProcessResult byCurl = commandUntil(home, {"search", "process:curl"}, "/by-curl");
    EXPECT_NE(byCurl.out.find("/by-curl"), std::string::npos) << command(home, {"har"}).out;
    EXPECT_EQ(byCurl.out.find("/by-python"), std::string::npos) << byCurl.out;
    const ProcessResult byPython = commandUntil(home, {"search", "process:python"}, "/by-python");
    EXPECT_NE(byPython.out.find("/by-python"), std::string::npos) << byPython.out;
    EXPECT_EQ(byPython.out.find("/by-curl"), std::string::npos) << byPython.out;

    const auto har = nlohmann::json::parse(command(home, {"har", "path:/by-python"}).out);
    ASSERT_EQ(har["log"]["entries"].size(), 1u);
    const auto& process = har["log"]["entries"][0]["_process"];
    EXPECT_EQ(process["pid"], pythonPid);
    EXPECT_TRUE(process["name"].get<std::string>().starts_with("python3")) << process;
    EXPECT_NE(process["commandLine"].get<std::string>().find("/usr/bin/python3 -c import os"), std::string::npos)
        << process;
    EXPECT_EQ(process["uid"], ::getuid());

    // An alert names the program that sent the secret, as its exchange does.
    ASSERT_EQ(runCurl({"-x", proxyAddress(port), "--data-binary", "key=AKIAQWERTYUIOPASDFGH",
                       origin.url("/leak")})
                  .exitCode,
              0);
    const ProcessResult exported =
        commandUntil(home, {"alerts", "export", "--format", "json"}, "AWS Access Key");
    const auto alerts = nlohmann::json::parse(exported.out);
    ASSERT_FALSE(alerts.empty()) << exported.out << exported.err;
    EXPECT_EQ(alerts[0]["process"]["name"], "curl") << alerts[0];

    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0) << proxy.err();
}

TEST(ClientProcessRun, WithoutTheLookupExchangesNameNoProgram) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    {
        ProxyProcess proxy({"--headless", "--port", "0", "--no-process-lookup"}, home.environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/unnamed")}).exitCode, 0);
        proxy.waitForOutput("/unnamed 200");
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
    }
    const auto har = nlohmann::json::parse(command(home, {"har"}).out);
    ASSERT_EQ(har["log"]["entries"].size(), 1u);
    EXPECT_FALSE(har["log"]["entries"][0].contains("_process"));
    EXPECT_EQ(command(home, {"search", "process:curl"}).out, "");
}

}  // namespace
}  // namespace morvalen::test
