#include "proxy/Transaction.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {


bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [haystack](std::string_view needle) { return contains(haystack, needle); });
}

std::string lowerCasedContentType(const http::HttpHeaders& headers) {
    const auto value = headers.first("Content-Type");
    return value ? asciiLowercased(*value) : std::string();
}

bool isRestMethod(std::string_view method) {
    static constexpr std::array<std::string_view, 7> kMethods{"GET",    "POST", "PUT",    "DELETE",
                                                              "PATCH",  "HEAD", "OPTIONS"};
    return std::find(kMethods.begin(), kMethods.end(), method) != kMethods.end();
}

// A JSON POST that names a GraphQL operation key and spells out an operation keyword.
// Anonymous shorthand queries ("{ user }") deliberately do not count: too many plain JSON APIs
// carry a "query" member.
bool looksLikeJsonGraphql(std::string_view method, std::string_view contentType,
                          std::string_view body, std::string_view lowerBody) {
    if (!contains(contentType, "application/json") || method != "POST") return false;
    if (!containsAny(lowerBody, {"\"query\"", "\"mutation\"", "\"subscription\""})) return false;
    if (!contains(body, "{")) return false;
    return containsAny(body, {"query ", "mutation ", "subscription "});
}

}  // namespace

Transaction::Transaction(Fields fields)
    : id_(Uuid::random()), f_(std::make_shared<const Fields>(std::move(fields))) {}

Transaction::Transaction(Uuid id, Fields fields, std::shared_ptr<const ClientProcess> client)
    : id_(id), f_(std::make_shared<const Fields>(std::move(fields))), client_(std::move(client)) {}

Transaction Transaction::withClientProcess(std::shared_ptr<const ClientProcess> client) const {
    Transaction copy = *this;
    copy.client_ = std::move(client);
    return copy;
}

ProtocolType Transaction::detectProtocol(std::string_view method, std::string_view url,
                                         const http::HttpHeaders& headers,
                                         std::string_view body) {
    const auto contentType = lowerCasedContentType(headers);
    const auto lowerBody = asciiLowercased(body);
    const auto lowerUrl = asciiLowercased(url);

    if (contains(contentType, "application/graphql")) return ProtocolType::graphql;
    if (containsAny(lowerUrl, {"/graphql", "/gql"})) return ProtocolType::graphql;
    if (looksLikeJsonGraphql(method, contentType, body, lowerBody)) return ProtocolType::graphql;
    if (contains(contentType, "application/json") &&
        containsAny(lowerBody, {"\"jsonrpc\"", "\"method\""})) {
        return ProtocolType::jsonrpc;
    }
    if (containsAny(contentType, {"text/xml", "application/xml"}) &&
        containsAny(lowerBody, {"<methodcall", "<?xml"})) {
        return ProtocolType::xmlrpc;
    }
    if (contains(contentType, "application/grpc")) return ProtocolType::grpc;
    return isRestMethod(method) ? ProtocolType::rest : ProtocolType::unknown;
}

std::string_view bodyCutNote(BodyCut cut) {
    switch (cut) {
        case BodyCut::none: return {};
        case BodyCut::sizeLimit: return "[Body truncated: size exceeds 64 MiB]";
        case BodyCut::decodedLimit: return "[Body truncated: decompressed size exceeds 64 MiB]";
        case BodyCut::historyLimit:
            return "[Body cut in the history file; the traffic database keeps it whole]";
    }
    return {};
}

std::string_view bodyCutName(BodyCut cut) {
    switch (cut) {
        case BodyCut::none: return {};
        case BodyCut::sizeLimit: return "size";
        case BodyCut::decodedLimit: return "decoded";
        case BodyCut::historyLimit: return "history";
    }
    return {};
}

BodyCut bodyCutFromName(std::string_view name) {
    for (const BodyCut cut : {BodyCut::sizeLimit, BodyCut::decodedLimit, BodyCut::historyLimit}) {
        if (name == bodyCutName(cut)) return cut;
    }
    return BodyCut::none;
}

}  // namespace morvalen
