#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "platform/RunLoop.h"
#include "rules/RulesFile.h"
#include "support/TempDir.h"

namespace morvalen {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
}

TEST(RulesFileTest, AMissingFileIsAnErrorNamingIt) {
    test::TempDir dir;
    auto result = loadRulesFile(dir.path() / "absent.json");
    ASSERT_TRUE(std::holds_alternative<RuleFileError>(result));
    EXPECT_NE(std::get<RuleFileError>(result).message.find("absent.json"), std::string::npos);
}

TEST(RulesFileWatcherTest, ReloadsAValidChangeAndKeepsTheRulesInForceOnAnInvalidOne) {
    test::TempDir dir;
    const auto file = dir.path() / "rules.json";
    RunLoop loop;
    std::vector<std::size_t> loaded;  // rules in each loaded set
    std::vector<std::string> refused;
    RulesFileWatcher watcher(
        loop, file, std::chrono::milliseconds(20),
        [&](std::shared_ptr<const RuleSet> set) { loaded.push_back(set->rules().size()); },
        [&](const RuleFileError& error) { refused.push_back(error.message); });
    ASSERT_EQ(loaded, std::vector<std::size_t>{0});  // not there yet: no rules

    write(file, R"({"rules": [{"match": {}, "action": "block"}]})");
    ASSERT_TRUE(loop.runUntil([&] { return loaded.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(loaded.back(), 1u);

    write(file, R"({"rules": [{"match": {}, "action": "block"}, {"match": {}}]})");
    ASSERT_TRUE(loop.runUntil([&] { return !refused.empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(refused.back().starts_with("rules[1].action")) << refused.back();
    EXPECT_EQ(loaded.size(), 2u);

    write(file, R"({"rules": [{"match": {}, "action": "block"}, {"match": {}, "action": "passThrough"}]})");
    ASSERT_TRUE(loop.runUntil([&] { return loaded.size() == 3; }, std::chrono::seconds(5)));
    EXPECT_EQ(loaded.back(), 2u);

    std::filesystem::remove(file);
    ASSERT_TRUE(loop.runUntil([&] { return refused.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_NE(refused.back().find("gone"), std::string::npos);
    EXPECT_EQ(loaded.size(), 3u);
}

}  // namespace
}  // namespace morvalen
