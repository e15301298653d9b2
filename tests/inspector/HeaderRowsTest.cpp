#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/inspector/HeaderRows.h"

namespace morvalen::app {
namespace {

TEST(HeaderRows, HeadersDictionarySkipsEmptyNamesAndKeepsTheLaterValue) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        HeaderMap expected;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, {}},
        {"empty name left out", {{"", "lost"}, {"Accept", "*/*"}}, {{"Accept", "*/*"}}},
        {"later row wins", {{"X-A", "1"}, {"X-B", "2"}, {"X-A", "3"}}, {{"X-A", "3"}, {"X-B", "2"}}},
        {"names compared exactly", {{"x-a", "1"}, {"X-A", "2"}}, {{"X-A", "2"}, {"x-a", "1"}}},
        {"taken as typed", {{" Name ", " v "}, {"Empty", ""}}, {{" Name ", " v "}, {"Empty", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KeyValue> rows;
        for (const auto& [key, value] : c.rows) rows.push_back({Uuid::random(), key, value});
        EXPECT_EQ(headersDictionary(rows), c.expected);
    }
}

TEST(HeaderRows, RowsHaveTheirOwnIdsAndTheInspectorSortsNamesWithoutCase) {
    const HeaderMap headers = {{"b", "3"}, {"A", "1"}, {"a", "2"}};
    const auto rows = headerRows(headers);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_EQ(headersDictionary(rows), headers);

    const auto lines = headersForDisplay(headers);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].first, "A");
    EXPECT_EQ(lines[1].first, "a");
    EXPECT_EQ(lines[2].first, "b");
}

}  // namespace
}  // namespace morvalen::app
