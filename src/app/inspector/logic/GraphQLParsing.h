#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvalen::app {

enum class GraphQLOperationType { query, mutation, subscription };

// "query", "mutation", "subscription".
std::string_view rawValue(GraphQLOperationType type);

// One GraphQL operation as the request states it.
struct GraphQLQuery {
    GraphQLOperationType operationType = GraphQLOperationType::query;
    std::optional<std::string> operationName;
    std::string query;  // exactly as in the request, not trimmed
    nlohmann::json variables = nlohmann::json::object();
};

// The operation of a request body: a JSON object with a string member "query". Nothing for any
// other body, a batch (top-level array) or a persisted query without its text included. The
// type and name are read from the query text (the name is the word after the keyword on the
// first line, up to its "(" or "{"); the member "operationName" is not consulted.
std::optional<GraphQLQuery> parseGraphQLRequest(std::string_view body);

// The operations of a batch (a top-level array of request objects), each read as
// parseGraphQLRequest reads one; empty when the body is not such an array or an element is not
// an operation.
std::vector<GraphQLQuery> parseGraphQLBatch(std::string_view body);

// The hash of an automatic persisted query (extensions.persistedQuery.sha256Hash) sent without
// its text; nothing otherwise.
std::optional<std::string> persistedQueryHash(std::string_view body);

// The response object when the body is a JSON object with "data" or "errors"; nothing otherwise.
std::optional<nlohmann::json> parseGraphQLResponse(std::string_view body);

// A value as the GraphQL view shows it: pretty JSON with sorted keys for objects and arrays,
// the plain JSON text of anything else ("null", "42", "\"text\"").
std::string graphQLDisplayText(const nlohmann::json& value);

}  // namespace morvalen::app
