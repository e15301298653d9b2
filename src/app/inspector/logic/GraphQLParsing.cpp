/*
 * Recognises GraphQL in request and response bodies and turns it into plain values. The functions
 * that take a body parse it with exceptions off; text that is not JSON becomes a discarded value,
 * which fails the is_object or is_array test and yields an empty result. Single requests and batch
 * elements go through the same operationOf, so both accept the same shapes. The query text itself
 * is scanned for keywords, not parsed as GraphQL.
 */
#include "app/inspector/logic/GraphQLParsing.h"

#include <vector>

namespace morvalen::app {

namespace {

using Json = nlohmann::json;

// A JSON document, or a discarded value when the text is not one.
Json parsed(std::string_view body) { return Json::parse(body, nullptr, false); }

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The prefix test misses a keyword that follows a fragment or comment, so the word plus a space is
// also sought anywhere in the text. Mutation is tested first and wins if both appear. The
// shorthand "{ user }" matches neither and is a query.
GraphQLOperationType operationType(std::string_view text) {
    if (startsWith(text, "mutation") || contains(text, "mutation ")) return GraphQLOperationType::mutation;
    if (startsWith(text, "subscription") || contains(text, "subscription ")) {
        return GraphQLOperationType::subscription;
    }
    return GraphQLOperationType::query;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> list;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\v\f", at);
        if (start == std::string_view::npos) break;
        // For the last word find_first_of gives npos; min turns that into the end of the line.
        const std::size_t end = std::min(line.find_first_of(" \t\v\f", start), line.size());
        list.push_back(line.substr(start, end - start));
        at = end;
    }
    return list;
}

// "query Name(...) {" on the first line names the operation. The name ends where its variables
// or selection begin: "AddUser($n:" names AddUser, "GetUser{" GetUser.
std::optional<std::string> operationName(std::string_view text) {
    const std::string_view firstLine = text.substr(0, text.find_first_of("\r\n"));
    const auto list = words(firstLine);
    if (list.size() < 2) return std::nullopt;
    // Some anonymous forms end here: "{ user }" starts with "{", and "query($id: ID!) {" has
    // "query($id:" as its first word.
    if (list[0] != "query" && list[0] != "mutation" && list[0] != "subscription") return std::nullopt;
    std::string_view name = list[1];
    const std::size_t first = name.find_first_not_of("({");
    // In "query {" the second word is only a bracket, so there is no name.
    if (first == std::string_view::npos) return std::nullopt;
    name = name.substr(first);
    return std::string(name.substr(0, name.find_first_of("({")));
}

std::optional<GraphQLQuery> operationOf(const Json& request) {
    if (!request.is_object() || request.empty()) return std::nullopt;
    const auto query = request.find("query");
    if (query == request.end() || !query->is_string()) return std::nullopt;
    GraphQLQuery operation;
    operation.query = query->get<std::string>();
    // `text` views operation.query, so that string must be set first and left unchanged while type
    // and name are read.
    const std::string_view text = trimmed(operation.query);
    operation.operationType = operationType(text);
    operation.operationName = operationName(text);
    const auto variables = request.find("variables");
    // A missing, null or non-object value leaves the default empty object.
    if (variables != request.end() && variables->is_object()) operation.variables = *variables;
    return operation;
}

}  // namespace

std::string_view rawValue(GraphQLOperationType type) {
    switch (type) {
    case GraphQLOperationType::query:
        return "query";
    case GraphQLOperationType::mutation:
        return "mutation";
    case GraphQLOperationType::subscription:
        return "subscription";
    }
    return "query";
}

std::optional<GraphQLQuery> parseGraphQLRequest(std::string_view body) { return operationOf(parsed(body)); }

std::vector<GraphQLQuery> parseGraphQLBatch(std::string_view body) {
    const Json batch = parsed(body);
    if (!batch.is_array()) return {};
    std::vector<GraphQLQuery> operations;
    for (const Json& element : batch) {
        auto operation = operationOf(element);
        // One bad element rejects the whole batch: [{"query":"{a}"}, 5] gives an empty list, not
        // one operation.
        if (!operation) return {};
        operations.push_back(std::move(*operation));
    }
    return operations;
}

std::optional<std::string> persistedQueryHash(std::string_view body) {
    const Json request = parsed(body);
    // A "query" member of any type rules out a hash-only request, even a null one.
    if (!request.is_object() || request.contains("query")) return std::nullopt;
    const Json* value = &request;
    // Walks down one level per name, with `value` pointing into `request`; each level must be an
    // object before find is used on it.
    for (const char* member : {"extensions", "persistedQuery", "sha256Hash"}) {
        if (!value->is_object()) return std::nullopt;
        const auto found = value->find(member);
        if (found == value->end()) return std::nullopt;
        value = &*found;
    }
    if (!value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<nlohmann::json> parseGraphQLResponse(std::string_view body) {
    Json response = parsed(body);
    // Presence is what counts: {"data": null} is accepted.
    if (!response.is_object() || (!response.contains("data") && !response.contains("errors"))) {
        return std::nullopt;
    }
    return response;
}

// The replace handler writes U+FFFD for invalid UTF-8 in a string, where the default handler would
// throw. Non-ASCII text is left unescaped.
std::string graphQLDisplayText(const nlohmann::json& value) {
    // nlohmann::json keeps object members in a std::map: the keys come out sorted.
    if (value.is_structured()) return value.dump(2, ' ', false, Json::error_handler_t::replace);
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace morvalen::app
