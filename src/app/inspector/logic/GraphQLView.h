#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/inspector/logic/GraphQLParsing.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// Everything the GraphQL view shows for one exchange, as text. Building it parses both bodies,
// which for a large response takes long enough to do off the window's thread.
struct GraphQLView {
    struct Operation {
        GraphQLOperationType type = GraphQLOperationType::query;
        std::optional<std::string> name;
        std::string query;
        std::optional<std::string> variables;  // only when the map is not empty
    };
    // One operation, several for a batch, none when the request is not GraphQL.
    std::vector<Operation> operations;
    // The hash of a persisted query sent without its text.
    std::optional<std::string> persistedQueryHash;

    std::optional<std::string> data;    // the response's "data", when it has one
    std::optional<std::string> errors;  // its "errors", when they are a non-empty array
    // Neither of them: the response is not a GraphQL answer and is shown as stored.
    bool responseIsGraphQL = false;
};

GraphQLView buildGraphQLView(const Transaction& transaction);

}  // namespace morvalen::app
