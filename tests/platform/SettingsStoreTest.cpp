#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/SettingsStore.h"
#include "support/TempDir.h"

namespace morvalen {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using test::readText;
using test::writeText;
using test::modeOf;

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    test::TempDir temp;
    fs::path file = temp.path() / "config" / "morvalen-proxy" / "settings.json";
};

TEST_F(SettingsStoreTest, TypedValuesSurviveARestartAndAbsentIsNotDefault) {
    {
        SettingsStore store(file);
        EXPECT_FALSE(store.contains("flag"));
        EXPECT_FALSE(store.getBool("flag"));
        EXPECT_FALSE(fs::exists(file)) << "reading must not create the file";

        store.setBool("flag", false);
        EXPECT_TRUE(store.setNumber("ratio", 0.25));
        store.setText("filter", "api/v1 \xC3\xA9");
        store.setJson("config", Json{{"enabled", true}, {"url", "https://hook.test"}});
        store.setText("gone", "soon");
        store.remove("gone");
        store.remove("never-set");
        EXPECT_TRUE(store.waitUntilWritten());
    }
    SettingsStore reopened(file);
    EXPECT_EQ(reopened.getBool("flag"), false);  // set to false, not absent
    EXPECT_TRUE(reopened.contains("flag"));
    EXPECT_EQ(reopened.getNumber("ratio"), 0.25);
    EXPECT_EQ(reopened.getText("filter"), "api/v1 \xC3\xA9");
    EXPECT_EQ(reopened.getJson("config"), (Json{{"enabled", true}, {"url", "https://hook.test"}}));
    EXPECT_FALSE(reopened.contains("gone"));

    // A value of another type reads as nothing rather than being converted.
    EXPECT_FALSE(reopened.getText("flag"));
    EXPECT_FALSE(reopened.getBool("ratio"));
    EXPECT_FALSE(reopened.getNumber("filter"));
    EXPECT_FALSE(reopened.setNumber("ratio", std::nan("")));
    EXPECT_EQ(reopened.getNumber("ratio"), 0.25);
}

TEST_F(SettingsStoreTest, WritesAPrivateFileInAPrivateFolderWithNoTemporaryLeft) {
    SettingsStore store(file);
    store.setBool("a", true);
    store.setBool("a", false);
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(modeOf(file.parent_path()), 0700U);
    EXPECT_EQ(filesIn(file.parent_path()), std::vector<fs::path>{file});
    EXPECT_EQ(Json::parse(readText(file)), (Json{{"a", false}}));
}

TEST_F(SettingsStoreTest, HandEditedIntegerReadsAsNumber) {
    writeText(file, R"({"ui.splitRatio": 1})");
    EXPECT_EQ(SettingsStore(file).getNumber("ui.splitRatio"), 1.0);
}

TEST_F(SettingsStoreTest, AWiderModeIsNarrowedWhenTheFileIsRead) {
    fs::create_directories(file.parent_path());
    writeText(file, R"({"verboseLogging": true})");
    ::chmod(file.c_str(), 0644);
    testing::internal::CaptureStdout();
    const SettingsStore store(file);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(printed, "[SettingsStore] " + file.string() + " could be read by others; its mode is now 0600\n");
    EXPECT_EQ(store.getBool("verboseLogging"), true) << "and read as before";
}

TEST_F(SettingsStoreTest, UnreadableFileIsKeptAsideBeforeTheFirstWrite) {
    const std::vector<std::string> unreadable{"{\"ui.splitRatio\": 0.3, ", "[1, 2]", "", "\"text\""};
    for (const auto& contents : unreadable) {
        SCOPED_TRACE(contents);
        test::TempDir folder;
        const fs::path settingsFile = folder.path() / "settings.json";
        writeText(settingsFile, contents);
        fs::permissions(settingsFile, fs::perms::owner_read | fs::perms::owner_write);

        testing::internal::CaptureStdout();
        SettingsStore store(settingsFile);
        const std::string loadMessage = testing::internal::GetCapturedStdout();
        EXPECT_NE(loadMessage.find("using default settings"), std::string::npos) << loadMessage;
        EXPECT_EQ(std::count(loadMessage.begin(), loadMessage.end(), '\n'), 1);
        EXPECT_FALSE(store.contains("ui.splitRatio"));
        EXPECT_EQ(readText(settingsFile), contents) << "reading must leave the file alone";

        testing::internal::CaptureStdout();
        store.setBool("hasSeenWelcome", true);
        store.setBool("verboseLogging", true);
        ASSERT_TRUE(store.waitUntilWritten());
        const std::string writeMessage = testing::internal::GetCapturedStdout();
        EXPECT_NE(writeMessage.find("Kept the unreadable settings file as"), std::string::npos);
        EXPECT_EQ(std::count(writeMessage.begin(), writeMessage.end(), '\n'), 1);

        std::vector<fs::path> keptAside;
        for (const auto& path : filesIn(folder.path())) {
            if (path.filename().string().starts_with("settings.json.corrupt-")) {
                keptAside.push_back(path);
            }
        }
        ASSERT_EQ(keptAside.size(), 1U);
        EXPECT_EQ(readText(keptAside.front()), contents);
        EXPECT_EQ(Json::parse(readText(settingsFile)),
                  (Json{{"hasSeenWelcome", true}, {"verboseLogging", true}}));
    }
}

TEST_F(SettingsStoreTest, FailedWriteIsReportedAndTheValueStillReads) {
    writeText(temp.path() / "blocker", "a file where the folder should be");
    SettingsStore store(temp.path() / "blocker" / "settings.json");
    testing::internal::CaptureStdout();
    store.setText("ui.interceptFilter", "x");
    EXPECT_FALSE(store.waitUntilWritten());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[SettingsStore] Cannot create"),
              std::string::npos);
    EXPECT_EQ(store.getText("ui.interceptFilter"), "x");
}

// Writes go to the disk on the store's queue; readers never wait for them.
TEST_F(SettingsStoreTest, EachChangeReadsAtOnceAndTheFileEndsWithTheLastOfThem) {
    SettingsStore store(file);
    for (int round = 0; round < 200; ++round) {
        store.setNumber("counter", round);
        ASSERT_EQ(store.getNumber("counter"), round);
        store.setText("parity", round % 2 == 0 ? "even" : "odd");
        ASSERT_EQ(store.getText("parity"), round % 2 == 0 ? "even" : "odd");
        if (round % 3 == 0) store.remove("parity");
        ASSERT_EQ(store.contains("parity"), round % 3 != 0);
    }
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(Json::parse(readText(file)), (Json{{"counter", 199}, {"parity", "odd"}}));
    EXPECT_EQ(SettingsStore(file).getNumber("counter"), 199);
}

TEST_F(SettingsStoreTest, ConcurrentWritersLoseNothing) {
    constexpr int threads = 4;
    constexpr int keysPerThread = 15;
    {
        SettingsStore store(file);
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&store, t] {
                for (int k = 0; k < keysPerThread; ++k) {
                    const auto key = "k" + std::to_string(t) + "." + std::to_string(k);
                    store.setNumber(key, t * 100 + k);
                    store.getNumber(key);
                }
            });
        }
    }
    SettingsStore reopened(file);
    for (int t = 0; t < threads; ++t) {
        for (int k = 0; k < keysPerThread; ++k) {
            EXPECT_EQ(reopened.getNumber("k" + std::to_string(t) + "." + std::to_string(k)),
                      t * 100 + k);
        }
    }
}

// Sets or unsets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsStorePathTest, DefaultPathFollowsXdgConfigHome) {
    struct Case {
        const char* xdgConfigHome;
        const char* expected;
    };
    const Case cases[] = {
        {"/xdg/config", "/xdg/config/morvalen-proxy/settings.json"},
        {nullptr, "/home/tester/.config/morvalen-proxy/settings.json"},
        {"", "/home/tester/.config/morvalen-proxy/settings.json"},
        {"relative/config", "/home/tester/.config/morvalen-proxy/settings.json"},
    };
    const ScopedEnvironment home("HOME", "/home/tester");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdgConfigHome == nullptr ? "(unset)" : c.xdgConfigHome);
        const ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(SettingsStore::defaultPath(), fs::path(c.expected));
    }
}

}  // namespace
}  // namespace morvalen
