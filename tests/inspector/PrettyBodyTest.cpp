#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/inspector/logic/PrettyBody.h"

namespace morvalen::app {
namespace {

TEST(PrettyBody, DetectPrettyBodyFormatsJsonByContentTypeOrShape) {
    struct Case {
        const char* name;
        std::string body;
        http::HttpHeaders headers;
        std::optional<std::string> format;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"array with blanks, text/plain", "  [1,2]", {{"Content-Type", "text/plain"}}, "json", "[\n  1,\n  2\n]"},
        {"not JSON although the type says so", "hello", {{"Content-Type", "application/json"}}, std::nullopt, "hello"},
        {"type in any letter case, with parameters", R"({"a":{"b":[]}})",
         {{"content-TYPE", "Application/JSON; charset=utf-8"}}, "json", "{\n  \"a\": {\n    \"b\": []\n  }\n}"},
        // Members keep their order; numbers and escapes are not rewritten.
        {"order, numbers and escapes kept", R"({"z":1.10,"a":12345678901234567890123,"s":"caf\u00e9 \"q\" \\"})", {},
         "json", "{\n  \"z\": 1.10,\n  \"a\": 12345678901234567890123,\n  \"s\": \"caf\\u00e9 \\\"q\\\" \\\\\"\n}"},
        {"brackets inside strings are text", R"(["{,:}"])", {}, "json", "[\n  \"{,:}\"\n]"},
        {"top-level number with the JSON type", "42", {{"Content-Type", "application/json"}}, std::nullopt, "42"},
        {"truncated JSON", R"({"a":1)", {}, std::nullopt, R"({"a":1)"},
        {"trailing garbage", R"({"a":1} x)", {}, std::nullopt, R"({"a":1} x)"},
        {"empty body", "", {{"Content-Type", "application/json"}}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PrettyBody pretty = detectPrettyBody(c.body, c.headers);
        EXPECT_EQ(pretty.format, c.format);
        EXPECT_EQ(pretty.text, c.text);
    }
}

TEST(PrettyBody, FormattingIsStableAndOnlyMovesWhiteSpace) {
    const std::string body = R"( { "list" : [ {"x":-0.5e+3} , [ ] , { } , null, true ] ,"t":"a b" } )";
    std::string formatted = body;
    ASSERT_TRUE(validateAndFormatJSON(formatted));
    std::string again = formatted;
    ASSERT_TRUE(validateAndFormatJSON(again));
    EXPECT_EQ(again, formatted);
    const auto withoutSpace = [](std::string text) {
        std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
        return text;
    };
    EXPECT_EQ(withoutSpace(formatted), withoutSpace(body));
    EXPECT_NE(formatted.find("\"t\": \"a b\""), std::string::npos) << "spaces inside strings stay";

    std::string notJson = "name=value&x=1";
    EXPECT_FALSE(validateAndFormatJSON(notJson));
    EXPECT_EQ(notJson, "name=value&x=1");
}

}  // namespace
}  // namespace morvalen::app
