#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Core.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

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

}  // namespace
}  // namespace morvalen
