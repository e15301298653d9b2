#include <gtest/gtest.h>

#include <variant>

#include "rules/RulesJson.h"

namespace morvalen {
namespace {

// The file of the documentation, every action once.
constexpr const char* kEveryAction = R"({"rules": [
  {"match": {"url": "http://127.0.0.1:*/local*"}, "action": "mapLocal",
   "file": "/path/answer.json", "status": 200, "headers": {"Content-Type": "application/json"}},
  {"match": {"host": "api.example.com"}, "action": "mapRemote", "to": "http://127.0.0.1:9000/"},
  {"match": {"url": "*/echo*", "method": "POST"}, "action": "setHeader", "side": "request",
   "name": "X-Debug", "value": "1"},
  {"match": {"host": "example.com"}, "action": "removeHeader", "side": "response", "name": "Cache-Control"},
  {"match": {"url": "*/plain*"}, "action": "replaceBody", "side": "response", "find": "origin", "replace": "rule"},
  {"match": {"url": "*/ads/*"}, "action": "block", "status": 451},
  {"match": {"host": "slow.example"}, "action": "throttle", "latencyMs": 600, "kbps": 256},
  {"match": {"host": "pinned.example"}, "action": "passThrough"},
  {"name": "named header rule", "enabled": false, "match": {}, "action": "setHeader",
   "header": "X-Named", "value": "v"},
  {"name": "pattern", "match": {}, "action": "replaceBody", "find": "a+b", "replace": "", "regex": true}
]})";

RuleSet parsed(const std::string& text) {
    auto result = parseRulesJson(text);
    if (auto* error = std::get_if<RuleFileError>(&result)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<RuleSet>(std::move(result));
}

TEST(RulesJsonTest, ReadsEveryActionWithItsFieldsAndDefaults) {
    const RuleSet set = parsed(kEveryAction);
    const auto& rules = set.rules();
    ASSERT_EQ(rules.size(), 10u);
    const auto& local = std::get<MapLocalAction>(rules[0].action);
    EXPECT_EQ(local.file, "/path/answer.json");
    EXPECT_EQ(local.headers.first("content-type"), "application/json");
    EXPECT_EQ(std::get<MapRemoteAction>(rules[1].action).to, "http://127.0.0.1:9000/");
    const auto& set1 = std::get<SetHeaderAction>(rules[2].action);
    EXPECT_EQ(set1.name, "X-Debug");
    EXPECT_TRUE(rules[2].name.empty());  // "name" is the header's in a header rule
    EXPECT_EQ(rules[2].match.method, "POST");
    EXPECT_EQ(std::get<RemoveHeaderAction>(rules[3].action).side, RuleSide::response);
    EXPECT_FALSE(std::get<ReplaceBodyAction>(rules[4].action).regex);
    EXPECT_EQ(std::get<BlockAction>(rules[5].action).status, 451);
    EXPECT_EQ(std::get<ThrottleAction>(rules[6].action).kbps, 256u);
    EXPECT_TRUE(std::holds_alternative<PassThroughAction>(rules[7].action));
    EXPECT_EQ(rules[8].name, "named header rule");
    EXPECT_EQ(std::get<SetHeaderAction>(rules[8].action).name, "X-Named");
    EXPECT_FALSE(rules[8].enabled);
    EXPECT_EQ(set.enabledCount(), 9u);
    EXPECT_EQ(std::get<BlockAction>(parsed(R"({"rules":[{"match":{},"action":"block"}]})").rules()[0].action).status,
              403);
}

TEST(RulesJsonTest, WritesWhatItReadsBack) {
    const RuleSet set = parsed(kEveryAction);
    const std::string written = rulesToJson(set.rules());
    EXPECT_EQ(parsed(written).rules(), set.rules()) << written;
    EXPECT_EQ(rulesToJson(parsed(written).rules()), written);
}

struct BadFile {
    const char* text;
    const char* message;  // the start of the error, naming where
};

TEST(RulesJsonTest, RefusesBadFilesNamingLineAndColumnOrIndexAndField) {
    const BadFile cases[] = {
        {"{\"rules\": [\n  {\"match\": {}, \"action\": \"block\",}\n]}", "parse error at line 2, column 35"},
        {"", "parse error at line 1, column 1"},
        {"[]", "the file must be an object with a \"rules\" list"},
        {R"({"rules": {}})", "\"rules\" must be a list"},
        {R"({"rules": [], "extra": 1})", "\"extra\" is not a member"},
        {R"({"rules": [1]})", "rules[0]: must be an object"},
        {R"({"rules": [{"action": "block"}]})", "rules[0].match: is missing"},
        {R"({"rules": [{"match": {"path": "/x"}, "action": "block"}]})", "rules[0].match.path: is not a match key"},
        {R"({"rules": [{"match": {"url": 5}, "action": "block"}]})", "rules[0].match.url: must be a string"},
        {R"({"rules": [{"match": {}, "action": "block"}, {"match": {}}]})", "rules[1].action: is missing"},
        {R"({"rules": [{"match": {}, "action": "explode"}]})", "rules[0].action: \"explode\" is not an action"},
        {R"({"rules": [{"match": {}, "action": "block", "status": 99}]})", "rules[0].status: must be between 200"},
        {R"({"rules": [{"match": {}, "action": "block", "status": "451"}]})", "rules[0].status: must be a whole number"},
        {R"({"rules": [{"match": {}, "action": "throttle", "lantencyMs": 5}]})", "rules[0].lantencyMs: is not a field"},
        {R"({"rules": [{"match": {}, "action": "throttle", "kbps": -1}]})", "rules[0].kbps: must be between 0"},
        {R"({"rules": [{"match": {}, "action": "mapLocal"}]})", "rules[0].file: is missing"},
        {R"({"rules": [{"match": {}, "action": "mapLocal", "file": "x", "status": 150}]})", "rules[0].status: must be between 200"},
        {R"({"rules": [{"match": {}, "action": "mapLocal", "file": "x", "headers": {"A": 1}}]})", "rules[0].headers.A: must be a string"},
        {R"({"rules": [{"match": {}, "action": "mapLocal", "file": "x", "headers": {"A b": "1"}}]})", "rules[0].headers: \"A b\" is not a header name"},
        {R"({"rules": [{"match": {}, "action": "mapRemote", "to": "/relative"}]})", "rules[0].to: must be an absolute"},
        {R"({"rules": [{"match": {}, "action": "mapRemote", "to": "ftp://x/"}]})", "rules[0].to: must be an absolute"},
        {R"({"rules": [{"match": {}, "action": "setHeader", "name": "X"}]})", "rules[0].value: is missing"},
        {R"({"rules": [{"match": {}, "action": "setHeader", "name": "X:", "value": "1"}]})", "rules[0].name: must be a header name"},
        {R"({"rules": [{"match": {}, "action": "setHeader", "name": "X", "value": "a\r\nB: c"}]})", "rules[0].value: must not hold a line break"},
        {R"({"rules": [{"match": {}, "action": "removeHeader", "name": "X", "side": "both"}]})", "rules[0].side: must be"},
        {R"({"rules": [{"match": {}, "action": "replaceBody", "find": ""}]})", "rules[0].find: must not be empty"},
        {R"({"rules": [{"match": {}, "action": "replaceBody", "find": "(", "regex": true}]})", "rules[0].find: the pattern does not compile"},
        {R"({"rules": [{"match": {}, "action": "replaceBody", "find": "x", "regex": "yes"}]})", "rules[0].regex: must be true or false"},
        {R"({"rules": [{"match": {"host": " "}, "action": "block"}]})", "rules[0].match.host: must name a host"},
        {R"({"rules": [{"match": {}, "action": "block", "enabled": 1}]})", "rules[0].enabled: must be true or false"},
    };
    for (const auto& c : cases) {
        auto result = parseRulesJson(c.text);
        ASSERT_TRUE(std::holds_alternative<RuleFileError>(result)) << c.text;
        EXPECT_TRUE(std::get<RuleFileError>(result).message.starts_with(c.message))
            << c.text << "\n  gave: " << std::get<RuleFileError>(result).message;
    }
}

TEST(RulesJsonTest, ErrorsNameTheRuleAndFieldForAnEditorToShow) {
    auto result = parseRulesJson(R"({"rules": [{"match": {}, "action": "block"},
        {"match": {}, "action": "replaceBody", "find": "[", "regex": true}]})");
    ASSERT_TRUE(std::holds_alternative<RuleFileError>(result));
    const auto& error = std::get<RuleFileError>(result);
    EXPECT_EQ(error.index, 1u);
    EXPECT_EQ(error.field, "find");
}

}  // namespace
}  // namespace morvalen
