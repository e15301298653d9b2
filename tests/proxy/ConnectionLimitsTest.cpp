// What the proxy waits for, and for how long: slow or idle clients are closed so they cannot hold
// the proxy, and running out of descriptors pauses accepting instead of spinning.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/Sanitizers.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

ConnectionTimeouts shortTimeouts() {
    ConnectionTimeouts timeouts;
    timeouts.head = 300ms;
    timeouts.handshake = 300ms;
    timeouts.idle = 300ms;
    return timeouts;
}

TEST(ConnectionLimits, SlowIdleAndStalledClientsAreClosed) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    RunningProxy proxy(nullptr, [](const std::string&) -> TlsContextResult { return std::string("none"); },
                       shortTimeouts());
    struct Case {
        const char* name;
        std::string sent;
        std::string answerStart;  // "" when the connection closes without an answer
    };
    const std::vector<Case> cases = {
        {"NothingSent", "", "HTTP/1.1 408 Request Timeout\r\n"},
        {"HeadTrickling", "GET " + origin.url("/") + " HTTP/1.1\r\nHo", "HTTP/1.1 408 Request Timeout\r\n"},
        // A tunnel whose client stops inside its ClientHello.
        {"StalledClientHello", "CONNECT localhost:443 HTTP/1.1\r\n\r\n\x16\x03\x01\x02\x00\x01",
         "HTTP/1.1 200 OK\r\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        RawClient client(proxy.port());
        if (!testCase.sent.empty()) client.send(testCase.sent);
        bool closed = false;
        const std::string received = client.readUntilClosed(&closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(received.rfind(testCase.answerStart, 0), 0u) << received;
    }

    // A kept-alive connection is closed after its idle time, its answer delivered whole.
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(bodyOf(*response), "ok");
    bool closed = false;
    EXPECT_EQ(client.readUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
}

std::size_t openDescriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long user = 0;
    unsigned long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoul(field);
        if (index == 15) {
            system = std::stoul(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(ConnectionLimits, RunningOutOfDescriptorsPausesAcceptingUntilAConnectionCloses) {
#ifdef MORVALEN_UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors and CPU of its own: the bounds here "
                    "would judge it, not the proxy";
#endif
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "served"); });
    const std::string home = ProxyProcess::makeHome();
    ProxyProcess proxy({"--headless", "--port", "0"}, {{"HOME", home}});
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0);
    // One request first, so what the proxy opens on first use (resolver, database files) is counted.
    {
        RawClient warmUp(port);
        warmUp.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        bool closed = false;
        ASSERT_NE(warmUp.readUntilClosed(&closed).find("served"), std::string::npos);
    }
    // Room for a handful of connections only.
    const std::size_t limit = openDescriptors(proxy.pid()) + 4;
    const auto prlimit = runProcess({"prlimit", "--pid", std::to_string(proxy.pid()),
                                     "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit)});
    ASSERT_EQ(prlimit.exitCode, 0) << prlimit.err;

    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<RawClient>(port));
    EXPECT_NE(proxy.waitForOutput("Out of file descriptors").find("Out of file descriptors"), std::string::npos);
    // Waiting for a descriptor costs nothing: the accept loop does not retry at once.
    const double before = cpuSeconds(proxy.pid());
    std::this_thread::sleep_for(1s);  // a window to measure, not a wait for anything
    EXPECT_LT(cpuSeconds(proxy.pid()) - before, 0.3);

    idle.clear();
    RawClient client(port);
    client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(bodyOf(*response), "served");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace morvalen::test
