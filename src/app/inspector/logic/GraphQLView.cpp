/*
 * Gathers what the GraphQL view shows from one transaction, with JSON values already turned into
 * display text. The request is tried as a single operation, then as a batch, then as a persisted
 * query hash, and the first that fits wins. The response is read independently, so it can be
 * marked as GraphQL even when the request was not recognised.
 */
#include "app/inspector/logic/GraphQLView.h"

namespace morvalen::app {

namespace {

GraphQLView::Operation operationOf(const GraphQLQuery& query) {
    GraphQLView::Operation operation{query.operationType, query.operationName, query.query, std::nullopt};
    // An empty object and no variables at all look the same here: both stay unset.
    if (!query.variables.empty()) operation.variables = graphQLDisplayText(query.variables);
    return operation;
}

}  // namespace

GraphQLView buildGraphQLView(const Transaction& transaction) {
    GraphQLView view;
    const std::string& request = transaction.requestBody();
    if (auto query = parseGraphQLRequest(request)) {
        view.operations.push_back(operationOf(*query));
    } else {
        for (const GraphQLQuery& each : parseGraphQLBatch(request)) view.operations.push_back(operationOf(each));
        if (view.operations.empty()) view.persistedQueryHash = persistedQueryHash(request);
    }

    if (auto response = parseGraphQLResponse(transaction.responseBody())) {
        view.responseIsGraphQL = true;
        // A null "data" is shown as "null"; only an absent member leaves the field unset.
        if (const auto data = response->find("data"); data != response->end()) {
            view.data = graphQLDisplayText(*data);
        }
        if (const auto errors = response->find("errors");
            errors != response->end() && errors->is_array() && !errors->empty()) {
            view.errors = graphQLDisplayText(*errors);
        }
    }
    return view;
}

}  // namespace morvalen::app
