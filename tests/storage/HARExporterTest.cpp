/*
 * Checks the HAR text produced from captured HTTP transactions, and the file names proposed for
 * it. Two fixtures build sample transactions; a typical test copies a fixture's fields, changes
 * the few that matter, wraps them in a new Transaction and passes it to a helper that exports and
 * parses the result. Assertions then walk the parsed tree, which keeps the member order of the
 * text. Checks on layout, escaping and a refused export call the exporter directly, because
 * parsing would hide or reject what they look at. One test also feeds the exported text back
 * through the importer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Base64.h"
#include "storage/HARExporter.h"
#include "storage/HARImporter.h"

namespace morvalen {
namespace {

using Json = nlohmann::ordered_json;  // keeps the order the file has

TimePoint instant(const char* iso) { return parseIso8601(iso).value(); }

// Other tests depend on details here: 0.25 seconds is exact in binary and gives 250 ms, a response
// header added later lands at index 2 because there are two already, and the request has a body
// but no Content-Type.
Transaction capturedGet() {
    Transaction::Fields fields;
    // The .678 is there to be dropped: the export is expected to say 09:30:12Z, cut to the whole
    // second and not rounded up to 13.
    fields.timestamp = instant("2024-05-01T09:30:12.678Z");
    fields.method = "GET";
    fields.url = "https://api.example.com/v1/items?page=2&q=a/b";
    fields.host = "api.example.com";
    fields.path = "/v1/items";
    fields.statusCode = 200;
    fields.duration = 0.25;
    fields.requestHeaders = {{"Host", "api.example.com"}, {"Accept", "*/*"},
                             {"X-Path", "C:\\dir/file"}};
    fields.responseHeaders = {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache"}};
    fields.requestBody = "a/b";
    fields.responseBody = "h\xC3\xA9llo";  // five characters, six bytes
    fields.protocolType = ProtocolType::rest;
    return Transaction(std::move(fields));
}

// Status code, request headers and request body are left unset on purpose, so the export has to
// show what it writes for each: 0, an empty array, and no postData member.
Transaction failedPost() {
    Transaction::Fields fields;
    fields.timestamp = instant("2024-05-01T09:31:00Z");
    fields.method = "POST";
    fields.url = "http://upload.example/";
    fields.host = "upload.example";
    fields.path = "/";
    fields.duration = 1.5;
    fields.responseHeaders = {{"content-type", "text/html"}};
    fields.responseBody = "Error: Could not connect";
    return Transaction(std::move(fields));
}

// ASSERT_TRUE cannot be used here because it returns void from the enclosing function. After a
// failed export the text "null" is parsed instead, so the helper still returns a value and the
// failure is already recorded.
Json exported(const std::vector<Transaction>& transactions) {
    const auto text = HARExporter::exportTransactions(transactions);
    EXPECT_TRUE(text.has_value());
    return Json::parse(text.value_or("null"));
}

// Every object in the tree, its members in name order.
void expectMembersSorted(const Json& value, const std::string& where) {
    // The path grows on the way down, for instance document.log.entries[].request, so a failure
    // names the object at fault. Scalars end the recursion.
    if (value.is_object()) {
        std::string previous;
        // This can only fail because Json is the ordered variant: the default nlohmann type sorts
        // members by itself and would hide a wrong order in the text. Names are compared byte by
        // byte, so upper case sorts before lower case.
        for (const auto& [name, member] : value.items()) {
            EXPECT_LT(previous, name) << "in " << where;
            previous = name;
            expectMembersSorted(member, where + "." + name);
        }
    } else if (value.is_array()) {
        for (const auto& element : value) expectMembersSorted(element, where + "[]");
    }
}

TEST(HARExporter, DocumentForTwoTransactionsHasTheHarStructure) {
    const auto har = exported({capturedGet(), failedPost()});

    const auto& log = har.at("log");
    EXPECT_EQ(log.at("version"), "1.2");
    // Objects of the ordered type compare member by member in sequence, so the expected literals
    // here and below must list their members in the exported order, by name.
    EXPECT_EQ(log.at("creator"), (Json{{"name", "Morvalen Proxy"}, {"version", "1.0"}}));
    // Fatal, since the lookups of entries 0 and 1 below would throw on a shorter array.
    ASSERT_EQ(log.at("entries").size(), 2u);

    const auto& first = log.at("entries").at(0);
    EXPECT_EQ(first.at("startedDateTime"), "2024-05-01T09:30:12Z");
    // Seconds become milliseconds: 0.25 * 1000 = 250. The library compares integers and
    // floating-point numbers by value, so either form in the text passes.
    EXPECT_EQ(first.at("time"), 250);
    EXPECT_EQ(first.at("cache"), Json::object());
    // A single duration is recorded, so all of it is put under wait, and send and receive stay 0.
    EXPECT_EQ(first.at("timings"), (Json{{"receive", 0}, {"send", 0}, {"wait", 250}}));

    const auto& request = first.at("request");
    EXPECT_EQ(request.at("method"), "GET");
    EXPECT_EQ(request.at("url"), "https://api.example.com/v1/items?page=2&q=a/b");
    EXPECT_EQ(request.at("httpVersion"), "HTTP/1.1");
    // Headers in wire order; the query string broken out, decoded.
    EXPECT_EQ(request.at("headers"), (Json{{{"name", "Host"}, {"value", "api.example.com"}},
                                           {{"name", "Accept"}, {"value", "*/*"}},
                                           {{"name", "X-Path"}, {"value", "C:\\dir/file"}}}));
    EXPECT_EQ(request.at("queryString"),
              (Json{{{"name", "page"}, {"value", "2"}}, {{"name", "q"}, {"value", "a/b"}}}));
    EXPECT_EQ(request.at("cookies"), Json::array());
    // HAR uses -1 for a size that is not available. The body size below is known: "a/b" has 3
    // bytes.
    EXPECT_EQ(request.at("headersSize"), -1);
    EXPECT_EQ(request.at("bodySize"), 3);
    // The body as posted; without a Content-Type its type is not known.
    EXPECT_EQ(request.at("postData"), (Json{{"mimeType", ""}, {"text", "a/b"}}));

    const auto& response = first.at("response");
    EXPECT_EQ(response.at("status"), 200);
    EXPECT_EQ(response.at("statusText"), "");
    EXPECT_EQ(response.at("httpVersion"), "HTTP/1.1");
    EXPECT_EQ(response.at("headers").size(), 2u);
    EXPECT_EQ(response.at("cookies"), Json::array());
    // The size counts bytes, not characters: the accented letter takes two, so five characters
    // give 6.
    EXPECT_EQ(response.at("content"), (Json{{"mimeType", "application/json"},
                                            {"size", 6},
                                            {"text", "h\xC3\xA9llo"}}));
    EXPECT_EQ(response.at("redirectURL"), "");
    EXPECT_EQ(response.at("headersSize"), -1);
    EXPECT_EQ(response.at("bodySize"), 6);

    // No status: 0. The type's field name is matched in any letter case.
    const auto& second = log.at("entries").at(1);
    EXPECT_EQ(second.at("request").at("method"), "POST");
    EXPECT_EQ(second.at("time"), 1500);
    EXPECT_EQ(second.at("response").at("status"), 0);
    EXPECT_EQ(second.at("response").at("content").at("mimeType"), "text/html");
    EXPECT_EQ(second.at("request").at("headers"), Json::array());
    EXPECT_FALSE(second.at("request").contains("postData")) << "no body, no postData";
}

TEST(HARExporter, PostDataQueryStringAndCookies) {
    // auto copies the fields, so they can be edited and outlive the temporary Transaction they
    // came from.
    auto fields = failedPost().fields();
    // Each piece of the query tests one rule: %20 and + both decode to a space, flag without "="
    // gets an empty value, the empty piece between the two "&" is skipped, and %zz stays as it is
    // because it is not valid hex.
    fields.url = "http://upload.example/form?a=1&b=x%20y+z&flag&&c=%zz";
    fields.requestHeaders = {{"content-type", "application/x-www-form-urlencoded"}, {"Cookie", "sid=abc; theme=dark"}};
    // Unlike the query string, a form body is not decoded: %2B must still be there in the postData
    // text.
    fields.requestBody = "name=ada&lang=c%2B%2B";
    // The two literals join into one field value. Only the name and value of each cookie are
    // expected in the export; Path, Expires and HttpOnly are left out.
    fields.responseHeaders = {{"Set-Cookie", "sid=new; Path=/; Expires=Wed, 21 Oct 2026 07:28:00 GMT, "
                                             "pref=1; HttpOnly"}};
    // The entry is copied, not bound by reference, because the parsed document is a temporary that
    // is gone after this statement.
    const auto entry = exported({Transaction(std::move(fields))})["log"]["entries"][0];
    const auto& request = entry.at("request");
    EXPECT_EQ(request.at("postData"),
              (Json{{"mimeType", "application/x-www-form-urlencoded"}, {"text", "name=ada&lang=c%2B%2B"}}));
    EXPECT_EQ(request.at("queryString"), (Json{{{"name", "a"}, {"value", "1"}},
                                               {{"name", "b"}, {"value", "x y z"}},
                                               {{"name", "flag"}, {"value", ""}},
                                               {{"name", "c"}, {"value", "%zz"}}}));
    EXPECT_EQ(request.at("cookies"),
              (Json{{{"name", "sid"}, {"value", "abc"}}, {{"name", "theme"}, {"value", "dark"}}}));
    // Two Set-Cookie fields joined with ", "; the comma of the date does not split.
    EXPECT_EQ(entry.at("response").at("cookies"),
              (Json{{{"name", "sid"}, {"value", "new"}}, {{"name", "pref"}, {"value", "1"}}}));
}

TEST(HARExporter, TextIsPrettySortedAndEscapesSlashesOnlyInsideStrings) {
    const auto text = HARExporter::exportTransactions({capturedGet(), failedPost()}).value();

    expectMembersSorted(Json::parse(text), "document");
    // Two spaces of indent, with each member on its own line.
    EXPECT_NE(text.find("\n  \"log\": {\n"), std::string::npos) << text;
    // Searched in the raw text, since "\/" and "/" are the same string once parsed.
    EXPECT_NE(text.find("\"https:\\/\\/api.example.com\\/v1\\/items?page=2&q=a\\/b\""),
              std::string::npos);
    // A backslash before a slash stays its own escape: C:\dir/file -> "C:\\dir\/file".
    EXPECT_NE(text.find("\"C:\\\\dir\\/file\""), std::string::npos);
    // JSON has no slash outside strings, so every one found must be escaped. The index at - 1
    // cannot wrap, because the text begins with the document's opening brace.
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
        ASSERT_EQ(text[at - 1], '\\') << "bare slash at " << at;
    }
    // Still valid JSON that reads back to the original texts.
    EXPECT_EQ(Json::parse(text)["log"]["entries"][0]["request"]["headers"][2]["value"],
              "C:\\dir/file");
}

TEST(HARExporter, EmptySessionAndSingleTransaction) {
    // No transactions is not an error: the result is a full document with an empty entries array.
    EXPECT_EQ(exported({}).at("log").at("entries"), Json::array());

    const auto single = Json::parse(HARExporter::exportTransaction(failedPost()).value());
    ASSERT_EQ(single.at("log").at("entries").size(), 1u);
    EXPECT_EQ(single["log"]["entries"][0]["request"]["url"], "http://upload.example/");
}

TEST(HARExporter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    auto fields = capturedGet().fields();
    // 0xE9 opens a three-byte sequence in UTF-8, but nothing follows it, so it is expected to
    // become U+FFFD, the bytes EF BF BD.
    fields.responseHeaders.add("X-Latin1", "caf\xE9");
    const auto har = exported({Transaction(std::move(fields))});
    const auto& headers = har["log"]["entries"][0]["response"]["headers"];
    EXPECT_EQ(headers.at(2).at("value"), "caf\xEF\xBF\xBD");
}

// Bodies that are not UTF-8 go as base64 (response content and postData alike); sizes tell the
// decoded body from the bytes on the wire; a cut body says so; repeated fields stay repeated.
TEST(HARExporter, BinaryBodiesAreBase64AndHeadersKeepTheirRepeats) {
    // All 256 byte values, so the data cannot be valid UTF-8 and any byte damaged on the way
    // through base64 shows up.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    auto fields = capturedGet().fields();
    fields.method = "POST";
    fields.requestHeaders = {{"Content-Type", "application/octet-stream"}};
    fields.requestBody = bytes;
    fields.requestBodyWireSize = bytes.size();
    fields.responseHeaders = {{"Content-Type", "image/png"}, {"Content-Encoding", "gzip"}};
    // Adding must append and not replace: 2 headers plus 50 cookies give the 52 and 50 expected
    // below.
    for (int i = 0; i < 50; ++i) fields.responseHeaders.add("Set-Cookie", "c" + std::to_string(i) + "=v");
    fields.responseBody = bytes + bytes;
    fields.responseBodyEncoding = "gzip";
    // Differs from the 512 decoded bytes, so mixing up content.size and bodySize would be noticed.
    fields.responseBodyWireSize = 300;
    fields.responseBodyCut = BodyCut::decodedLimit;
    const auto har = exported({Transaction(std::move(fields))});
    const auto& entry = har["log"]["entries"][0];

    const auto& postData = entry["request"]["postData"];
    EXPECT_EQ(postData.at("encoding"), "base64");
    EXPECT_TRUE(decodeBase64(postData.at("text").get<std::string>()) == bytes);
    // Only the response body was marked as cut, so the request side must carry no comment.
    EXPECT_FALSE(postData.contains("comment"));
    EXPECT_EQ(entry["request"]["bodySize"], 256);

    const auto& content = entry["response"]["content"];
    EXPECT_EQ(content.at("encoding"), "base64");
    EXPECT_TRUE(decodeBase64(content.at("text").get<std::string>()) == bytes + bytes);
    EXPECT_EQ(content.at("size"), 512) << "the decoded size";
    EXPECT_EQ(entry["response"]["bodySize"], 300) << "the bytes on the wire";
    EXPECT_EQ(content.at("comment"), "[Body truncated: decompressed size exceeds 64 MiB]");
    EXPECT_EQ(entry["response"]["headers"].size(), 52u);
    EXPECT_EQ(entry["response"]["cookies"].size(), 50u);

    // Text stays text, without an encoding member.
    EXPECT_FALSE(exported({capturedGet()})["log"]["entries"][0]["response"]["content"].contains("encoding"));
}

// A gRPC body is bytes even when every byte happens to be ASCII: its length prefixes (NUL bytes)
// and protobuf messages go as base64, so the file keeps the exact messages.
TEST(HARExporter, GrpcBodiesAreBase64EvenWhenTheyAreValidUtf8) {
    // The explicit length is needed because the literal starts with NUL and would otherwise give
    // an empty string. A zero flag byte and the four-byte length 7 precede 7 message bytes, 12 in
    // all.
    const std::string request("\0\0\0\0\x07\x0a\x05hello", 12);
    const std::string response("\0\0\0\0\x02\x08\x01", 7);
    auto fields = capturedGet().fields();
    fields.method = "POST";
    // The request type has a +proto suffix and the response has the plain type under a lower-case
    // field name; both must be recognised as gRPC.
    fields.requestHeaders = {{"Content-Type", "application/grpc+proto"}, {"te", "trailers"}};
    fields.requestBody = request;
    fields.responseHeaders = {{"content-type", "application/grpc"}, {"grpc-status", "0"}};
    fields.responseBody = response;
    const auto har = exported({Transaction(std::move(fields))});
    const auto& entry = har["log"]["entries"][0];
    EXPECT_EQ(entry["request"]["postData"].at("encoding"), "base64");
    EXPECT_EQ(entry["request"]["postData"].at("mimeType"), "application/grpc+proto");
    EXPECT_TRUE(decodeBase64(entry["request"]["postData"].at("text").get<std::string>()) == request);
    EXPECT_EQ(entry["response"]["content"].at("encoding"), "base64");
    EXPECT_TRUE(decodeBase64(entry["response"]["content"].at("text").get<std::string>()) == response);

    // The same bytes as another type stay text.
    auto plain = capturedGet().fields();
    // The response type is application/json again, which shows that the type, and not the NUL
    // bytes, selects base64.
    plain.responseBody = response;
    EXPECT_FALSE(exported({Transaction(std::move(plain))})["log"]["entries"][0]["response"]["content"].contains("encoding"));
}

TEST(HARExporter, AnExchangeThatEndedEarlyHasStatusZeroAndItsError) {
    auto fields = capturedGet().fields();
    // The recorded error outweighs this code: the export must say 0, while the second, complete
    // exchange gets no _error member.
    fields.statusCode = 200;  // the head came, the body was cut short
    fields.responseBody = "part";
    fields.error = "the upstream server closed the connection before the response ended";
    const auto har = exported({Transaction(std::move(fields)), capturedGet()});
    const auto& failed = har["log"]["entries"][0]["response"];
    EXPECT_EQ(failed["status"], 0);
    EXPECT_EQ(failed["_error"], "the upstream server closed the connection before the response ended");
    EXPECT_EQ(failed["content"]["text"], "part") << "the bytes that passed";
    EXPECT_FALSE(har["log"]["entries"][1]["response"].contains("_error"));
}

TEST(HARExporter, TheRulesThatActedAreListedAndReadBack) {
    auto fields = capturedGet().fields();
    fields.rules = {"to staging", "setHeader #3"};
    const std::vector<Transaction> both = {Transaction(std::move(fields)), capturedGet()};
    const auto har = exported(both);
    // HAR reserves names with a leading underscore for custom members. The order of the rules is
    // kept, and an entry without rules has no such member at all.
    EXPECT_EQ(har["log"]["entries"][0]["_rules"], Json::array({"to staging", "setHeader #3"}));
    EXPECT_FALSE(har["log"]["entries"][1].contains("_rules"));
    const auto imported = importHAR(HARExporter::exportTransactions(both).value());
    // Fatal, because indexing the vector below is unchecked.
    ASSERT_EQ(imported.transactions.size(), 2u);
    EXPECT_EQ(imported.transactions[0].rules(), (std::vector<std::string>{"to staging", "setHeader #3"}));
}

TEST(HARExporter, DurationThatIsNotANumberCannotBeEncoded) {
    auto fields = capturedGet().fields();
    // JSON has no way to write NaN, so the whole export is refused and no text is returned.
    fields.duration = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(HARExporter::exportTransactions({Transaction(std::move(fields))}).has_value());
}

TEST(HARExporter, FractionalMillisecondsKeepTheirFraction) {
    auto fields = capturedGet().fields();
    fields.duration = 0.0125;
    // 0.0125 has no exact binary form, so the product with 1000 is compared with a tolerance of a
    // few units in the last place, not for equality.
    EXPECT_DOUBLE_EQ(exported({Transaction(std::move(fields))})["log"]["entries"][0]["time"]
                         .get<double>(),
                     12.5);
}

TEST(HARExporter, ProposedFileNames) {
    EXPECT_STREQ(kSessionHARFileName, "session.har");
    struct Case {
        const char* host;
        const char* method;
        const char* expected;
    };
    // The name is host, "-", method and ".har". Slash, backslash and newline each turn into "_"
    // while dots stay, so "GET/../../x" becomes "GET_.._.._x" and the result remains a single file
    // name, not a path.
    for (const auto& c : {Case{"api", "GET", "api-GET.har"},
                          Case{"api.example.com", "POST", "api.example.com-POST.har"},
                          Case{"unknown", "GET/../../x", "unknown-GET_.._.._x.har"},
                          Case{"evil\\host", "DEL\nETE", "evil_host-DEL_ETE.har"}}) {
        auto fields = capturedGet().fields();
        fields.host = c.host;
        fields.method = c.method;
        EXPECT_EQ(proposedHARFileName(Transaction(std::move(fields))), c.expected);
    }
}

}  // namespace
}  // namespace morvalen
