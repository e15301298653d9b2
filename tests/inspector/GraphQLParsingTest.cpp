/*
 * Checks how JSON bodies are recognised as GraphQL and turned into display text. Bodies, many of
 * them built by request(), go to the parsers for a single request, a batch, a persisted query's
 * hash and a response; the last two tests also put them into a Transaction and look at what
 * buildGraphQLView makes of it. The request forms exclude each other: a batch is no single
 * request, a single request is no batch, and a hash is reported just when the query text is
 * absent. A body that does not fit gives an empty result, not an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/inspector/logic/GraphQLParsing.h"
#include "app/inspector/logic/GraphQLView.h"

namespace morvalen::app {
namespace {

using Json = nlohmann::json;
using Type = GraphQLOperationType;

// The query goes through dump(), so quotes and line breaks in it are escaped. The rest is pasted
// in raw before the closing brace, so it must be empty or start with a comma: `,"variables":null`
// gives {"query":"{ a }","variables":null}.
std::string request(const std::string& query, const std::string& rest = "") {
    return "{\"query\":" + Json(query).dump() + rest + "}";
}

// Type and name are found separately. In "query Q { a } mutation M { b }" the type is mutation,
// because that word followed by a space occurs somewhere, yet the name is Q, from the first
// operation. "subscriptionCount" has no space after the keyword and changes nothing.
TEST(GraphQLParsing, RequestsGiveTypeNameQueryAndVariables) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<Type> type;  // nothing: not a GraphQL request
        std::optional<std::string> operationName;
        // An empty object is also what null, an array or an absent member must come out as, so
        // cases without usable variables leave this default.
        Json variables = Json::object();
    };
    const std::vector<Case> cases = {
        {"mutation after blanks", request("  mutation AddUser($n: String) {\n  add(n: $n) }"), Type::mutation, "AddUser"},
        {"anonymous query", request("{ viewer { login } }"), Type::query, std::nullopt},
        {"name glued to the brace", request("query GetUser{\n  user { id }\n}"), Type::query, "GetUser"},
        {"word without a space is no keyword", request("query Q { subscriptionCount }"), Type::query, "Q"},
        {"mutation anywhere with a space", request("query Q { a } mutation M { b }"), Type::mutation, "Q"},
        {"subscription", request("subscription OnEvent { event { id } }"), Type::subscription, "OnEvent"},
        {"capital keyword names nothing", request("Query Foo { a }"), Type::query, std::nullopt},
        {"name of brackets only", request("query ({ a }"), Type::query, std::nullopt},
        {"operationName member is not consulted", request("{ a }", R"(,"operationName":"Named")"), Type::query,
         std::nullopt},
        {"variables", request("query Q($id: ID) { a }", R"(,"variables":{"id":"7","n":{"k":[1]}})"), Type::query, "Q",
         Json{{"id", "7"}, {"n", {{"k", {1}}}}}},
        {"null variables", request("{ a }", R"(,"variables":null)"), Type::query, std::nullopt},
        {"array variables", request("{ a }", R"(,"variables":[1])"), Type::query, std::nullopt},
        {"batch of operations", "[" + request("{ a }") + "," + request("{ b }") + "]", std::nullopt, std::nullopt},
        {"persisted query without text",
         R"({"operationName":"Q","extensions":{"persistedQuery":{"version":1,"sha256Hash":"abc"}}})", std::nullopt,
         std::nullopt},
        {"query that is not a string", R"({"query":42})", std::nullopt, std::nullopt},
        {"empty object", "{}", std::nullopt, std::nullopt},
        {"form post", "query=%7B+a+%7D", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseGraphQLRequest(c.body);
        // This has to stop the test on a mismatch: the lines below read both optionals. When both
        // are empty, the case is done.
        ASSERT_EQ(parsed.has_value(), c.type.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->operationType, *c.type);
        EXPECT_EQ(parsed->operationName, c.operationName);
        // Compared with the decoded member, so the two blanks before "mutation" in the first case
        // must still be there.
        EXPECT_EQ(parsed->query, Json::parse(c.body)["query"].get<std::string>()) << "the text is kept untrimmed";
        EXPECT_EQ(parsed->variables, c.variables);
    }
}

// A batch counts as a whole or not at all: one element without a query empties the list, even when
// the others are valid.
TEST(GraphQLParsing, BatchesAndPersistedQueriesAreRecognisedForTheView) {
    const std::string batch = "[" + request("query A { a }") + "," + request("mutation B { b }") + "]";
    const auto operations = parseGraphQLBatch(batch);
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0].operationName, "A");
    EXPECT_EQ(operations[1].operationType, Type::mutation);
    EXPECT_TRUE(parseGraphQLBatch("[" + request("{ a }") + ",{\"x\":1}]").empty()) << "one element is no operation";
    EXPECT_TRUE(parseGraphQLBatch(request("{ a }")).empty());

    EXPECT_EQ(persistedQueryHash(R"({"extensions":{"persistedQuery":{"version":1,"sha256Hash":"ecf4"}}})"), "ecf4");
    // Members of the wrong shape, here an array and below a string where an object is needed, give
    // no hash.
    EXPECT_EQ(persistedQueryHash(R"({"extensions":{"persistedQuery":[1]}})"), std::nullopt);
    EXPECT_EQ(persistedQueryHash(R"({"extensions":"x"})"), std::nullopt);
    // A hash sent along with the query text is not reported, since the text itself can be shown.
    EXPECT_EQ(persistedQueryHash(request("{ a }", R"(,"extensions":{"persistedQuery":{"sha256Hash":"ecf4"}})")),
              std::nullopt)
        << "the text is there";
}

// A response counts as GraphQL when its top level is an object with a data or errors member,
// whatever the value: null data is recognised and shown as "null".
TEST(GraphQLParsing, ResponsesAndTheirDisplay) {
    struct Case {
        const char* name;
        std::string body;
        bool graphQL;
        std::optional<std::string> data;
        std::optional<std::string> errors;
    };
    // Keys come out sorted because nlohmann's default object is an ordered map, so "b" before "a"
    // in the body is shown the other way round. An empty errors list still marks the body as
    // GraphQL but leaves nothing to show.
    const std::vector<Case> cases = {
        {"data with sorted keys", R"({"data":{"b":1,"a":[true]}})", true, "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}",
         std::nullopt},
        {"null data and errors", R"({"data":null,"errors":[{"message":"denied"}]})", true, "null",
         "[\n  {\n    \"message\": \"denied\"\n  }\n]"},
        {"empty errors are not shown", R"({"errors":[]})", true, std::nullopt, std::nullopt},
        {"string data", R"({"data":"text"})", true, "\"text\"", std::nullopt},
        {"neither member", R"({"result":1})", false, std::nullopt, std::nullopt},
        {"not JSON", "<html>", false, std::nullopt, std::nullopt},
        {"array", R"([{"data":1}])", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGraphQLResponse(c.body).has_value(), c.graphQL);
        Transaction::Fields fields;
        // The same valid request stands in each case, so just the response decides the outcome.
        fields.requestBody = request("{ a }");
        fields.responseBody = c.body;
        const GraphQLView view = buildGraphQLView(Transaction(std::move(fields)));
        EXPECT_EQ(view.responseIsGraphQL, c.graphQL);
        EXPECT_EQ(view.data, c.data);
        EXPECT_EQ(view.errors, c.errors);
    }
}

// An operation whose variables are an empty object shows none, rather than "{}". No response body
// is set here, and the view must then not call the response GraphQL.
TEST(GraphQLParsing, ViewListsEveryOperationAndOnlyVariablesThatExist) {
    Transaction::Fields fields;
    fields.requestBody = "[" + request("query A { a }", R"(,"variables":{"z":1,"a":2})") + "," +
                         request("query B { b }", R"(,"variables":{})") + "]";
    const GraphQLView view = buildGraphQLView(Transaction(std::move(fields)));
    ASSERT_EQ(view.operations.size(), 2u);
    EXPECT_EQ(view.operations[0].variables, "{\n  \"a\": 2,\n  \"z\": 1\n}");
    EXPECT_EQ(view.operations[1].variables, std::nullopt);
    EXPECT_FALSE(view.responseIsGraphQL);
}

}  // namespace
}  // namespace morvalen::app
