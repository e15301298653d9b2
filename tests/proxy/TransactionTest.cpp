#include <gtest/gtest.h>

#include <unordered_set>

#include "proxy/Transaction.h"

namespace morvalen {
namespace {

struct DetectCase {
    const char* name;
    const char* method;
    const char* url;
    http::HttpHeaders headers;
    const char* body;
    ProtocolType expected;
};

TEST(TransactionTest, DetectsProtocol) {
    const http::HttpHeaders json{{"Content-Type", "application/json"}};
    const DetectCase cases[] = {
        {"plain GET", "GET", "http://h/users", {}, "", ProtocolType::rest},
        {"every REST verb", "OPTIONS", "http://h/", {}, "", ProtocolType::rest},
        {"WebDAV verb", "PROPFIND", "http://h/", {}, "", ProtocolType::unknown},
        {"method is case-sensitive", "get", "http://h/", {}, "", ProtocolType::unknown},
        {"graphql content type", "POST", "http://h/api",
         {{"content-type", "Application/GraphQL; charset=utf-8"}}, "{ user }",
         ProtocolType::graphql},
        {"graphql path, any case", "GET", "http://h/api/GraphQL", {}, "", ProtocolType::graphql},
        {"gql in query", "GET", "http://h/x?next=/gql", {}, "", ProtocolType::graphql},
        {"graphql url beats method", "PROPFIND", "http://h/graphql", {}, "",
         ProtocolType::graphql},
        {"named JSON query", "POST", "http://h/api", json,
         R"({"query":"query Foo { user }"})", ProtocolType::graphql},
        {"JSON mutation", "POST", "http://h/api", json,
         R"({"mutation":"mutation Add { add }"})", ProtocolType::graphql},
        {"anonymous JSON query", "POST", "http://h/api", json, R"({"query":"{ user }"})",
         ProtocolType::rest},
        {"operation keyword must be lower-case", "POST", "http://h/api", json,
         R"({"query":"QUERY Foo { user }"})", ProtocolType::rest},
        {"JSON query needs POST", "PUT", "http://h/api", json,
         R"({"query":"query Foo { user }"})", ProtocolType::rest},
        {"anonymous query with method key", "POST", "http://h/api", json,
         R"({"query":"{ x }","method":"m"})", ProtocolType::jsonrpc},
        {"jsonrpc key", "POST", "http://h/rpc", json, R"({"jsonrpc":"2.0","id":1})",
         ProtocolType::jsonrpc},
        {"method key on any verb", "PUT", "http://h/rpc", json, R"({"Method":"sum"})",
         ProtocolType::jsonrpc},
        {"JSON without rpc keys", "POST", "http://h/api", json, R"({"name":"x"})",
         ProtocolType::rest},
        {"method key without JSON type", "POST", "http://h/api",
         {{"Content-Type", "text/plain"}}, R"({"method":"x"})", ProtocolType::rest},
        {"text/xml declaration", "POST", "http://h/rpc", {{"Content-Type", "text/xml"}},
         "<?xml version=\"1.0\"?><methodCall/>", ProtocolType::xmlrpc},
        {"application/xml methodCall", "POST", "http://h/rpc",
         {{"Content-Type", "application/xml"}}, "<MethodCall></MethodCall>",
         ProtocolType::xmlrpc},
        {"xml type without rpc body", "POST", "http://h/rpc", {{"Content-Type", "text/xml"}},
         "<a/>", ProtocolType::rest},
        {"SOAP is not XML-RPC", "POST", "http://h/soap",
         {{"Content-Type", "application/soap+xml"}}, "<?xml version=\"1.0\"?>",
         ProtocolType::rest},
        {"grpc-web", "POST", "http://h/svc/Call",
         {{"Content-Type", "application/grpc-web+proto"}}, "", ProtocolType::grpc},
        {"grpc with odd verb", "PRI", "http://h/svc/Call", {{"CONTENT-TYPE", "application/grpc"}},
         "", ProtocolType::grpc},
        // The first content type in wire order decides, whatever its letter case.
        {"first content type in wire order", "POST", "http://h/",
         {{"CONTENT-TYPE", "text/plain"}, {"Content-Type", "application/grpc"}}, "",
         ProtocolType::rest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Transaction::detectProtocol(c.method, c.url, c.headers, c.body), c.expected)
            << c.name;
    }
}

TEST(TransactionTest, IdentityIsTheIdAlone) {
    Transaction::Fields fields;
    fields.method = "GET";
    fields.url = "http://h/";
    const Transaction first(fields);
    const Transaction second(fields);
    EXPECT_NE(first, second);
    EXPECT_NE(first.id(), second.id());

    fields.method = "POST";
    const Transaction sameId(first.id(), fields);
    EXPECT_EQ(sameId, first);
    EXPECT_EQ(sameId.method(), "POST");

    const std::unordered_set<Transaction> set{first, second, sameId};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace morvalen
