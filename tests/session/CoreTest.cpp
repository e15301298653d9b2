#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Core.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "support/CapturedLog.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> linesOf(const test::CollectingLogSink& sink, const std::string& label) {
    std::vector<std::string> lines;
    for (const auto& entry : sink.entries()) {
        if (entry.label == label) lines.push_back(entry.line);
    }
    return lines;
}

// Sets an environment variable for its lifetime, then puts back what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class CoreTest : public ::testing::Test {
protected:
    std::unique_ptr<Core> open(std::shared_ptr<LogSink> sink = {}) {
        CoreOptions options;
        options.dataFolder = dir.path() / "data";
        options.settingsFile = settingsFile;
        options.session.proxyPort = 0;
        options.logSink = std::move(sink);
        std::string failure;
        auto core = Core::open(loop, std::move(options), failure);
        EXPECT_TRUE(core) << failure;
        return core;
    }

    test::TempDir dir;
    std::filesystem::path settingsFile = dir.path() / "config" / "settings.json";
    RunLoop loop;
};

// Settings are written on a queue of their own; shutdown waits for it, so what the user changed
// last is in the file when it returns, with the core still in memory.
TEST_F(CoreTest, SettingChangesAreInTheFileInOrderOnceShutdownReturns) {
    const auto core = open();
    ASSERT_TRUE(core);
    for (int round = 0; round < 50; ++round) {
        core->session().verboseLogging.set(round % 2 == 0);
        core->settings().setText("ui.interceptFilter", "round " + std::to_string(round));
    }
    EXPECT_EQ(core->settings().getBool("verboseLogging"), false) << "reads see the last change";
    core->shutdown();

    const Json written = Json::parse(test::readText(settingsFile));
    EXPECT_EQ(written, (Json{{"verboseLogging", false}, {"ui.interceptFilter", "round 49"}}));
}

// The session's switch is the one setting for verbose lines, from any part, stored or not.
TEST_F(CoreTest, TheSessionsVerboseSwitchDecidesWhichLinesReachTheSink) {
    const Logger log{"CoreTest"};
    const auto sink = std::make_shared<test::CollectingLogSink>();
    {
        const auto core = open(sink);
        ASSERT_TRUE(core);
        EXPECT_FALSE(Log::verboseEnabled());
        log.verbose("hidden");
        log.status("shown");
        core->session().verboseLogging.set(true);
        EXPECT_TRUE(Log::verboseEnabled());
        log.verbose("diagnostic");
        core->session().verboseLogging.set(false);
        log.verbose("hidden again");
    }
    EXPECT_EQ(linesOf(*sink, "CoreTest"), (std::vector<std::string>{"shown", "diagnostic"}));
    EXPECT_FALSE(Log::verboseEnabled());

    // The stored switch of an earlier run turns it on at start.
    SettingsStore(settingsFile).setBool("verboseLogging", true);
    sink->clear();
    {
        const auto core = open(sink);
        ASSERT_TRUE(core);
        log.verbose("stored");
    }
    EXPECT_EQ(linesOf(*sink, "CoreTest"), (std::vector<std::string>{"stored"}));
}

// The root exists as soon as the core is open, in the core's own data folder, and intercepted
// tunnels chain to that very root: a device that fetches /ca-cert.pem before any HTTPS has passed
// gets the root that verifies the leaves. The user's own ~/.morvalen-proxy is never touched.
TEST_F(CoreTest, TheRootExistsOnOpeningAndIsTheOneInterceptionUses) {
    const ScopedEnvironment home("HOME", (dir.path() / "home").string());
    test::TestAuthority originAuthority("Core Test Origin CA");
    const auto [leaf, key] = originAuthority.issue("127.0.0.1", {"127.0.0.1"});
    const ScopedEnvironment originRoots("SSL_CERT_FILE", originAuthority.certificateFile());
    test::TestOrigin origin([](const test::OriginRequest&) { return test::TestOrigin::text(200, "secure"); }, leaf, key);

    const auto core = open();
    ASSERT_TRUE(core);
    const auto rootFile = dir.path() / "data" / "ca-cert.pem";
    ASSERT_TRUE(std::filesystem::exists(rootFile));
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "data" / "ca-key.pem"));
    ASSERT_NE(core->certificates().getRootCAPath(), std::nullopt);
    EXPECT_EQ(*core->certificates().getRootCAPath(), rootFile);

    core->session().toggleProxy();
    ASSERT_TRUE(loop.runUntil([&] { return core->session().isProxyRunning.get(); }, std::chrono::seconds(10)));
    const std::string proxy = "127.0.0.1:" + std::to_string(core->session().proxyPort());
    const auto served = test::runCurl({"-x", proxy, "http://" + proxy + "/ca-cert.pem"});
    EXPECT_EQ(served.exitCode, 0) << served.err;
    EXPECT_EQ(served.out, test::readText(rootFile)) << "served before the first tunnel";

    const auto tunnelled = test::runCurl({"-x", proxy, "--cacert", rootFile.string(), origin.url("/")});
    EXPECT_EQ(tunnelled.exitCode, 0) << tunnelled.err;
    EXPECT_EQ(tunnelled.out, "secure");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / ".morvalen-proxy"));
    core->shutdown();
}


// Regenerating the root while the proxy runs: /ca-cert.pem serves the new root at once, and the
// next intercepted tunnel is signed by it (a client trusting only the old root refuses it).
TEST_F(CoreTest, ARegeneratedRootIsServedAndSignsTheNextTunnelWhileRunning) {
    const ScopedEnvironment home("HOME", (dir.path() / "home").string());
    test::TestAuthority originAuthority("Core Test Origin CA");
    const auto [leaf, key] = originAuthority.issue("127.0.0.1", {"127.0.0.1"});
    const ScopedEnvironment originRoots("SSL_CERT_FILE", originAuthority.certificateFile());
    test::TestOrigin origin([](const test::OriginRequest&) { return test::TestOrigin::text(200, "secure"); }, leaf, key);
    const auto core = open();
    ASSERT_TRUE(core);
    core->session().toggleProxy();
    ASSERT_TRUE(loop.runUntil([&] { return core->session().isProxyRunning.get(); }, std::chrono::seconds(10)));
    const std::string proxy = "127.0.0.1:" + std::to_string(core->session().proxyPort());
    const auto rootFile = dir.path() / "data" / "ca-cert.pem";
    const auto oldRootFile = dir.path() / "old-root.pem";
    std::filesystem::copy_file(rootFile, oldRootFile);
    ASSERT_EQ(test::runCurl({"-x", proxy, "--cacert", rootFile.string(), origin.url("/")}).out, "secure");

    ASSERT_EQ(core->certificates().replaceRoot(), std::nullopt);
    const std::string newRoot = test::readText(rootFile);
    EXPECT_NE(newRoot, test::readText(oldRootFile));
    EXPECT_EQ(test::runCurl({"-x", proxy, "http://" + proxy + "/ca-cert.pem"}).out, newRoot);
    const auto tunnelled = test::runCurl({"-x", proxy, "--cacert", rootFile.string(), origin.url("/")});
    EXPECT_EQ(tunnelled.exitCode, 0) << tunnelled.err;
    EXPECT_EQ(tunnelled.out, "secure");
    EXPECT_NE(test::runCurl({"-x", proxy, "--cacert", oldRootFile.string(), origin.url("/")}).exitCode, 0);
    core->shutdown();
}

// A replay whose origin never answers does not hold the quit: it is cancelled, records nothing,
// and the data folder can be opened again as soon as the core is gone.
TEST_F(CoreTest, QuittingCancelsAHeldReplayAndReleasesTheRecordingLock) {
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false, released = false;
    test::TestOrigin origin([&](const test::OriginRequest&) {
        std::unique_lock lock(mutex);
        arrived = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return test::TestOrigin::text(200, "too late");
    });
    {
        const auto core = open();
        ASSERT_TRUE(core);
        core->replays().send("GET", origin.url("/held"), {}, "");
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return arrived; });
    }
    // Had the quit waited for the origin, it would still be waiting: the origin answers only now.
    const auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->session().transactions.get().empty());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
}

}  // namespace
}  // namespace morvalen
