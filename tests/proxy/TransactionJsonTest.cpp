#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "proxy/TransactionJson.h"

namespace morvalen {
namespace {

using Json = nlohmann::ordered_json;

Json encodeDate(TimePoint t) { return formatDatabaseDate(t); }

std::optional<TimePoint> decodeDate(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    return parseDatabaseDate(json.get<std::string>());
}

Transaction::Fields sampleFields() {
    Transaction::Fields f;
    f.timestamp = *parseDatabaseDate("2026-12-15T02:03:04.123");
    f.method = "POST";
    f.url = "https://api.test/rpc?x=1";
    f.host = "api.test";
    f.path = "/rpc";
    f.statusCode = 201;
    f.duration = 0.25;
    f.requestHeaders = {{"Content-Type", "application/json"}, {"X-Multi", "a, b"}};
    f.responseHeaders = {{"Server", "t"}};
    f.requestBody = R"({"jsonrpc":"2.0"})";
    f.responseBody = "ok \xC3\xA9";
    f.protocolType = ProtocolType::jsonrpc;
    return f;
}

TEST(TransactionJsonTest, EncodesMembersInFixedOrderWithoutId) {
    const Json json = encodeTransaction(Transaction(sampleFields()), encodeDate);
    EXPECT_EQ(json.dump(),
              R"({"timestamp":"2026-12-15T02:03:04.123","method":"POST",)"
              R"("url":"https://api.test/rpc?x=1","host":"api.test","path":"/rpc",)"
              R"("statusCode":201,"duration":0.25,)"
              R"("requestHeaders":[["Content-Type","application/json"],["X-Multi","a, b"]],)"
              R"("responseHeaders":[["Server","t"]],"requestBody":"{\"jsonrpc\":\"2.0\"}",)"
              "\"responseBody\":\"ok \xC3\xA9\",\"protocolType\":\"JSON-RPC\"}");

    auto fields = sampleFields();
    fields.statusCode.reset();
    const Json noStatus = encodeTransaction(Transaction(fields), encodeDate);
    EXPECT_FALSE(noStatus.contains("statusCode"));
}

TEST(TransactionJsonTest, RoundTripKeepsEveryFieldButTheId) {
    for (const bool binary : {false, true}) {
        auto fields = sampleFields();
        if (binary) {
            // Bytes that are not UTF-8, repeated fields, and what the record says of its bodies.
            fields.statusCode.reset();
            fields.requestBody = std::string("\x89PNG\0\xff\xfe", 7);
            fields.responseBody = std::string("\x1f\x8b\x08\0", 4);
            fields.responseHeaders = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
            fields.requestBodyCut = BodyCut::sizeLimit;
            fields.responseBodyCut = BodyCut::historyLimit;
            fields.responseBodyEncoding = "br";
            fields.requestBodyWireSize = 99;
            fields.responseBodyWireSize = 3;
            fields.rules = {"to/staging", "setHeader #2"};
        }
        const Transaction original(fields);
        const Json json = encodeTransaction(original, encodeDate);
        const auto first = decodeTransaction(json, decodeDate);
        const auto second = decodeTransaction(json, decodeDate);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->id(), original.id());
        EXPECT_NE(first->id(), second->id());
        const auto& got = first->fields();
        EXPECT_EQ(got.timestamp, fields.timestamp);
        EXPECT_EQ(got.method, fields.method);
        EXPECT_EQ(got.url, fields.url);
        EXPECT_EQ(got.host, fields.host);
        EXPECT_EQ(got.path, fields.path);
        EXPECT_EQ(got.statusCode, fields.statusCode);
        EXPECT_DOUBLE_EQ(got.duration, fields.duration);
        EXPECT_EQ(got.requestHeaders, fields.requestHeaders);
        EXPECT_EQ(got.responseHeaders, fields.responseHeaders);
        EXPECT_EQ(got.requestBody, fields.requestBody);
        EXPECT_EQ(got.responseBody, fields.responseBody);
        EXPECT_EQ(got.protocolType, fields.protocolType);
        EXPECT_EQ(got.requestBodyCut, fields.requestBodyCut);
        EXPECT_EQ(got.responseBodyCut, fields.responseBodyCut);
        EXPECT_EQ(got.responseBodyEncoding, fields.responseBodyEncoding);
        EXPECT_EQ(got.requestBodyWireSize, fields.requestBodyWireSize);
        EXPECT_EQ(got.responseBodyWireSize, fields.responseBodyWireSize);
        EXPECT_EQ(got.rules, fields.rules);
        // Text bodies stay readable in the file; others go as base64 beside them.
        EXPECT_EQ(json.contains("requestBodyBase64"), binary);
        EXPECT_EQ(json.contains("requestBody"), !binary);
    }
}

// Files written by earlier versions: headers as an object of name to value, bodies as text.
TEST(TransactionJsonTest, EarlierHistoryEntriesStillLoad) {
    const Json earlier = Json::parse(
        R"({"timestamp":"2026-12-15T02:03:04.123","method":"GET","url":"http://a.test/",)"
        R"("host":"a.test","path":"/","statusCode":200,"duration":0.5,)"
        R"("requestHeaders":{"Accept":"*/*"},"responseHeaders":{"Set-Cookie":"a=1, b=2"},)"
        R"("requestBody":"","responseBody":"old","protocolType":"REST"})");
    const auto decoded = decodeTransaction(earlier, decodeDate);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->requestHeaders(), (http::HttpHeaders{{"Accept", "*/*"}}));
    EXPECT_EQ(decoded->responseHeaders(), (http::HttpHeaders{{"Set-Cookie", "a=1, b=2"}}));
    EXPECT_EQ(decoded->responseBody(), "old");
    EXPECT_TRUE(decoded->bodiesKeptAsText());
}

TEST(TransactionJsonTest, LenientMembers) {
    const Json valid = encodeTransaction(Transaction(sampleFields()), encodeDate);
    const struct {
        const char* name;
        std::function<void(Json&)> edit;
        std::function<void(const Transaction&)> check;
    } cases[] = {
        {"no protocolType", [](Json& j) { j.erase("protocolType"); },
         [](const Transaction& t) { EXPECT_EQ(t.protocolType(), ProtocolType::unknown); }},
        {"null protocolType", [](Json& j) { j["protocolType"] = nullptr; },
         [](const Transaction& t) { EXPECT_EQ(t.protocolType(), ProtocolType::unknown); }},
        {"no statusCode", [](Json& j) { j.erase("statusCode"); },
         [](const Transaction& t) { EXPECT_FALSE(t.statusCode()); }},
        {"null statusCode", [](Json& j) { j["statusCode"] = nullptr; },
         [](const Transaction& t) { EXPECT_FALSE(t.statusCode()); }},
        {"negative statusCode", [](Json& j) { j["statusCode"] = -1; },
         [](const Transaction& t) { EXPECT_EQ(t.statusCode(), -1); }},
        {"integer duration", [](Json& j) { j["duration"] = 3; },
         [](const Transaction& t) { EXPECT_DOUBLE_EQ(t.duration(), 3.0); }},
        {"empty header objects", [](Json& j) { j["requestHeaders"] = Json::object(); },
         [](const Transaction& t) { EXPECT_TRUE(t.requestHeaders().empty()); }},
        {"unknown extra member", [](Json& j) { j["id"] = "whatever"; },
         [](const Transaction& t) { EXPECT_EQ(t.method(), "POST"); }},
    };
    for (const auto& c : cases) {
        Json json = valid;
        c.edit(json);
        const auto decoded = decodeTransaction(json, decodeDate);
        ASSERT_TRUE(decoded.has_value()) << c.name;
        c.check(*decoded);
    }
}

TEST(TransactionJsonTest, RejectsMissingOrMistypedMembers) {
    const Json valid = encodeTransaction(Transaction(sampleFields()), encodeDate);
    const char* const required[] = {"timestamp",      "method",          "url",
                                    "host",           "path",            "duration",
                                    "requestHeaders", "responseHeaders", "requestBody",
                                    "responseBody"};
    for (const auto* name : required) {
        Json missing = valid;
        missing.erase(name);
        EXPECT_FALSE(decodeTransaction(missing, decodeDate)) << "missing " << name;
        Json nulled = valid;
        nulled[name] = nullptr;
        EXPECT_FALSE(decodeTransaction(nulled, decodeDate)) << "null " << name;
    }

    const std::pair<const char*, std::function<void(Json&)>> mistyped[] = {
        {"method number", [](Json& j) { j["method"] = 1; }},
        {"body array", [](Json& j) { j["responseBody"] = Json::array(); }},
        {"duration string", [](Json& j) { j["duration"] = "0.25"; }},
        {"statusCode float", [](Json& j) { j["statusCode"] = 200.0; }},
        {"statusCode string", [](Json& j) { j["statusCode"] = "200"; }},
        {"statusCode too large", [](Json& j) { j["statusCode"] = 3000000000LL; }},
        {"statusCode too small", [](Json& j) { j["statusCode"] = -3000000000LL; }},
        {"header value number", [](Json& j) { j["requestHeaders"] = Json{{"X-Num", 5}}; }},
        {"header value null", [](Json& j) { j["responseHeaders"][0][1] = nullptr; }},
        {"header field not a pair", [](Json& j) { j["requestHeaders"] = Json::array({"a"}); }},
        {"header field of three", [](Json& j) { j["requestHeaders"] = Json::array({Json::array({"a", "b", "c"})}); }},
        {"base64 body that is not base64", [](Json& j) {
             j.erase("requestBody");
             j["requestBodyBase64"] = "not*base64";
         }},
        {"unknown protocolType", [](Json& j) { j["protocolType"] = "SOAP"; }},
        {"protocolType wrong case", [](Json& j) { j["protocolType"] = "rest"; }},
        {"protocolType number", [](Json& j) { j["protocolType"] = 0; }},
        {"undecodable timestamp", [](Json& j) { j["timestamp"] = "yesterday"; }},
        {"whole document not an object", [](Json& j) { j = Json::array({1, 2}); }},
    };
    for (const auto& [name, edit] : mistyped) {
        Json json = valid;
        edit(json);
        EXPECT_FALSE(decodeTransaction(json, decodeDate)) << name;
    }
}

TEST(TransactionJsonTest, ThrowingDateDecoderFailsTheDecodeQuietly) {
    const Json valid = encodeTransaction(Transaction(sampleFields()), encodeDate);
    const DateDecoder throwing = [](const Json&) -> std::optional<TimePoint> {
        throw std::runtime_error("bad date");
    };
    EXPECT_FALSE(decodeTransaction(valid, throwing));
    EXPECT_FALSE(decodeTransaction(valid, DateDecoder{}));
}

}  // namespace
}  // namespace morvalen
