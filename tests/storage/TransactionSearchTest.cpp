#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "storage/TransactionSearch.h"
#include "StorageTestSupport.h"

namespace morvalen {
namespace {

using testing::at;
using testing::requestFields;

// Six stored exchanges, one second apart, named by what sets them apart.
class TransactionSearchTest : public testing::DatabaseFixture {
protected:
    void SetUp() override {
        add("users", requestFields("GET", "https://api.example.com/users", "api.example.com",
                                   "/users", 200, at("2026-01-01T10:00:01.000")));
        add("login", requestFields("POST", "https://api.example.com/login", "api.example.com",
                                   "/login", 404, at("2026-01-01T10:00:02.000")));
        auto cart = requestFields("post", "https://www.shop.test/cart", "www.shop.test", "/cart",
                                  201, at("2026-01-01T10:00:03.000"));
        cart.requestBody = "token=secret";
        cart.rules = {"strip/cookie"};
        add("cart", cart);
        auto abc = requestFields("GET", "http://abc.test/abc", "abc.test", "/abc", 404,
                                 at("2026-01-01T10:00:04.000"));
        abc.rules = {"setHeader #2", "Strip Cookie (not applied: the body is br-encoded)"};
        add("abc", abc);
        add("a_c", requestFields("GET", "http://a_c.test/a_c", "a_c.test", "/a_c", 500,
                                 at("2026-01-01T10:00:05.000")));
        auto percent = requestFields("PUT", "http://files.test/100%25", "files.test", "/100%",
                                     std::nullopt, at("2026-01-01T10:00:06.000"));
        percent.responseBody = "a NEEDLE in the body";
        add("percent", percent);
    }

    void add(const std::string& name, Transaction::Fields fields) {
        const Transaction transaction(std::move(fields));
        names_.emplace(transaction.id().toString(), name);
        insert(transaction);
    }

    std::vector<std::string> namesOf(const std::vector<Transaction>& found) const {
        std::vector<std::string> names;
        for (const auto& transaction : found) {
            names.push_back(names_.at(transaction.id().toString()));
        }
        return names;
    }

    std::map<std::string, std::string> names_;
};

using Names = std::vector<std::string>;
const Names kAllNewestFirst = {"percent", "a_c", "abc", "cart", "login", "users"};

TEST_F(TransactionSearchTest, QueryFormsSelectTheExpectedRowsNewestFirst) {
    struct Case {
        const char* query;
        bool includeBody;
        Names expected;
    };
    const Case cases[] = {
        {"", false, kAllNewestFirst},
        // Free text over host, path, url and method, ignoring ASCII case.
        {"api", false, {"login", "users"}},
        {"EXAMPLE.COM/LOG", false, {"login"}},
        {"POST", false, {"cart", "login"}},
        {"secret", false, {}},
        {"secret", true, {"cart"}},
        {"needle", true, {"percent"}},
        // Wildcards and the escape character typed by the user match themselves.
        {"a_c", false, {"a_c"}},
        {"100%", false, {"percent"}},
        {"%", false, {"percent"}},
        {"\\", false, {}},
        {"' OR '1'='1", true, {}},
        // Key:value terms joined with AND; keys in any case, values compared ignoring case.
        {"host:api method:post", false, {"login"}},
        {"HOST:shop Method:POST", false, {"cart"}},
        {"status:404", false, {"abc", "login"}},
        {"status:+404", false, {"abc", "login"}},
        // Words without a colon beside the terms are free text joined with them.
        {"status:404 login", false, {"login"}},
        {"api status:404", false, {"login"}},
        {"method:post secret", false, {}},
        {"method:post secret", true, {"cart"}},
        {"host:test a c", false, {}},
        {"status:4xx abc", false, {"abc"}},
        {"status:404 path:/log", false, {"login"}},
        {"path:/a_c", false, {"a_c"}},
        {"  host:abc   ", false, {"abc"}},
        // The rules that changed an exchange, by a part of a name.
        {"rule:strip", false, {"abc", "cart"}},
        {"rule:SETHEADER", false, {"abc"}},
        {"rule:p/c", false, {"cart"}},
        {"rule:% status:404", false, {}},
        {"rule:absent", false, {}},
        // Ignored terms leave the list unfiltered.
        {"status:abc", false, kAllNewestFirst},
        {"status:4xx", false, kAllNewestFirst},
        {"status:", false, kAllNewestFirst},
        {":404", false, kAllNewestFirst},
        {"foo:bar", false, kAllNewestFirst},
        {"https://api.example.com/login", false, kAllNewestFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("query \"") + c.query + "\" includeBody " +
                     (c.includeBody ? "true" : "false"));
        EXPECT_EQ(namesOf(search(c.query, c.includeBody)), c.expected);
    }
}

TEST_F(TransactionSearchTest, TheRulesThatActedAreStoredAndReadBack) {
    const auto found = search("rule:setheader");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rules(), (std::vector<std::string>{"setHeader #2",
                                                          "Strip Cookie (not applied: the body is br-encoded)"}));
    EXPECT_TRUE(search("host:api")[0].rules().empty());
}

TEST_F(TransactionSearchTest, OrderAndLimitApplyToEveryForm) {
    EXPECT_EQ(namesOf(search("", false, false, 2)), (Names{"users", "login"}));
    EXPECT_EQ(namesOf(search("", false, true, 2)), (Names{"percent", "a_c"}));
    EXPECT_EQ(namesOf(search("test", false, false, 2)), (Names{"cart", "abc"}));
    EXPECT_EQ(namesOf(search("status:404", false, false, 1)), (Names{"login"}));
    EXPECT_EQ(namesOf(search("", false, true, 0)), Names{});
    // A negative limit is no limit (a whole export).
    EXPECT_EQ(namesOf(search("", false, true, -1)), kAllNewestFirst);
    EXPECT_EQ(namesOf(search("status:404", false, false, -1)), (Names{"login", "abc"}));
}

TEST_F(TransactionSearchTest, StatusErrorFindsTheExchangesThatEndedEarly) {
    auto abandoned = requestFields("GET", "http://dl.test/file", "dl.test", "/file", 200,
                                   at("2026-01-01T10:00:07.000"));
    abandoned.error = "client closed";
    add("abandoned", abandoned);
    auto refused = requestFields("GET", "http://down.test/", "down.test", "/", std::nullopt,
                                 at("2026-01-01T10:00:08.000"));
    refused.error = "cannot connect to down.test:80: Connection refused";
    add("refused", refused);
    auto stream = requestFields("GET", "http://live.test/events", "live.test", "/events", 200,
                                at("2026-01-01T10:00:09.000"));
    stream.inProgress = true;
    add("stream", stream);

    EXPECT_EQ(namesOf(search("status:error")), (Names{"refused", "abandoned"}));
    EXPECT_EQ(namesOf(search("STATUS:Error host:dl")), (Names{"abandoned"}));
    EXPECT_EQ(namesOf(search("status:200")), (Names{"stream", "abandoned", "users"}));
    const auto found = search("status:error");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].error(), refused.error);
    EXPECT_FALSE(found[0].statusCode());
    EXPECT_EQ(found[1].statusCode(), 200);
    const auto streams = search("live.test");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_TRUE(streams[0].inProgress());
    EXPECT_FALSE(streams[0].failed());
}

TEST(TransactionSearchTextTest, LikePatternEscapesWildcardsAndTheEscapeCharacter) {
    EXPECT_EQ(likeContainsPattern(""), "%%");
    EXPECT_EQ(likeContainsPattern("api"), "%api%");
    EXPECT_EQ(likeContainsPattern(R"(a_b%c\d)"), R"(%a\_b\%c\\d%)");
}

TEST(TransactionSearchTextTest, StatusValuesParseAsWholeDecimalIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"404", 404},
        {"+404", 404},
        {"-1", -1},
        {"0007", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-4", std::nullopt},
        {"4xx", std::nullopt},
        {" 404", std::nullopt},
        {"40.4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDecimalInteger(c.text), c.expected);
    }
}

TEST(TransactionSearchTextTest, UserTextIsBoundNeverSpliced) {
    const auto query = buildSearchQuery("host:x'y status:1 path:%", false, true, 10);
    EXPECT_EQ(query.sql.find("x'y"), std::string::npos);
    ASSERT_EQ(query.parameters.size(), 4u);
    EXPECT_EQ(std::get<std::string>(query.parameters[0]), "%x'y%");
    EXPECT_EQ(std::get<std::int64_t>(query.parameters[1]), 1);
    EXPECT_EQ(std::get<std::string>(query.parameters[2]), R"(%\%%)");
    EXPECT_EQ(std::get<std::int64_t>(query.parameters[3]), 10);
}

}  // namespace
}  // namespace morvalen
