#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/inspector/logic/HeaderRows.h"

namespace morvalen::app {
namespace {

TEST(HeaderRows, FieldsKeepRowOrderAndRepeatsAndSkipEmptyNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        http::HttpHeaders expected;
    };
    const std::vector<Case> cases = {
        {"no rows", {}, {}},
        {"empty name left out", {{"", "lost"}, {"Accept", "*/*"}}, {{"Accept", "*/*"}}},
        {"a repeated name is a repeated field",
         {{"Set-Cookie", "a=1"}, {"X-B", "2"}, {"Set-Cookie", "b=2"}},
         {{"Set-Cookie", "a=1"}, {"X-B", "2"}, {"Set-Cookie", "b=2"}}},
        {"taken as typed", {{" Name ", " v "}, {"Empty", ""}}, {{" Name ", " v "}, {"Empty", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<KeyValue> rows;
        for (const auto& [key, value] : c.rows) rows.push_back({Uuid::random(), key, value});
        EXPECT_EQ(headerFields(rows), c.expected);
    }
}

TEST(HeaderRows, RowsHaveTheirOwnIdsAndRoundTripInWireOrder) {
    const http::HttpHeaders headers = {{"b", "3"}, {"A", "1"}, {"a", "2"}, {"b", "4"}};
    const auto rows = headerRows(headers);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_EQ(headerFields(rows), headers);
}

}  // namespace
}  // namespace morvalen::app
