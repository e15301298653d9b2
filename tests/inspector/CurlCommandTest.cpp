#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/inspector/logic/CurlCommand.h"
#include "support/Process.h"
#include "support/TestOrigin.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

Transaction request(std::string method, std::string url, http::HttpHeaders headers, std::string body) {
    Transaction::Fields fields;
    fields.method = std::move(method);
    fields.url = std::move(url);
    fields.requestHeaders = std::move(headers);
    fields.requestBody = std::move(body);
    return Transaction(std::move(fields));
}

// Runs the command in a shell whose `curl` prints each argument it receives on a line of its
// own (arguments here hold no line feeds), so the test sees exactly what curl would be given.
std::vector<std::string> argumentsCurlReceives(const std::string& command) {
    const TempDir folder;
    const auto stub = folder.path() / "curl";
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    const auto result = runProcess({"/bin/sh", "-c", command},
                                   {{"PATH", folder.path().string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> arguments;
    std::string line;
    for (const char c : result.out) {
        if (c == '\n') {
            arguments.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return arguments;
}

TEST(CurlCommand, APastedCommandGivesCurlExactlyTheRequestAndRunsNothingElse) {
    struct Case {
        const char* name;
        Transaction transaction;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"plain GET", request("GET", "http://example.com/a?b=1&c=2", {}, ""),
         {"http://example.com/a?b=1&c=2", "-X", "GET", "--compressed"}},
        {"headers in wire order, lengths left to curl, body kept",
         request("POST", "https://api.example.com/items",
                 {{"X-Token", "abc"}, {"Content-Length", "3"}, {"Content-Type", "application/json"}},
                 R"({"name":"it's"})"),
         {"https://api.example.com/items", "-X", "POST", "--compressed", "-H", "X-Token: abc", "-H",
          "Content-Type: application/json", "--data-raw", R"({"name":"it's"})"}},
        // The client's hop to the proxy: none of its fields reached the origin.
        {"hop-by-hop fields left out",
         request("GET", "http://example.com/",
                 {{"Proxy-Connection", "keep-alive"}, {"Proxy-Authorization", "Basic dTpw"},
                  {"Connection", "keep-alive, X-Hop"}, {"X-Hop", "1"}, {"Keep-Alive", "300"},
                  {"Accept", "*/*"}},
                 ""),
         {"http://example.com/", "-X", "GET", "--compressed", "-H", "Accept: */*"}},
        // A URL, method or header name from the network that tries to end the quoting.
        {"hostile URL", request("GET", "http://evil.test/'; touch /tmp/pwned; '", {}, ""),
         {"http://evil.test/'; touch /tmp/pwned; '", "-X", "GET", "--compressed"}},
        {"hostile method and header name",
         request("GET'$(id)'", "http://example.com/", {{"X'`id`", "v$(id)"}}, "`reboot`"),
         {"http://example.com/", "-X", "GET'$(id)'", "--compressed", "-H", "X'`id`: v$(id)",
          "--data-raw", "`reboot`"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = app::generateCurlCommand(c.transaction);
        EXPECT_EQ(command.rfind("curl '", 0), 0u);
        EXPECT_EQ(argumentsCurlReceives(command), c.expected);
    }
}

}  // namespace
}  // namespace morvalen::test

namespace morvalen::test {
namespace {

TEST(CurlCommand, AGetWithOneHeaderIsFourContinuedLines) {
    EXPECT_EQ(app::generateCurlCommand(request("GET", "http://example.com/", {{"Accept", "*/*"}}, "")),
              "curl 'http://example.com/' \\\n  -X 'GET' \\\n  --compressed \\\n  -H 'Accept: */*'");
    // A body of spaces is a body; repeated fields stay repeated, in wire order.
    const std::string command =
        app::generateCurlCommand(request("PUT", "http://h/", {{"b", "1"}, {"A", "2"}, {"b", "3"}}, "  "));
    EXPECT_NE(command.find("-H 'b: 1' \\\n  -H 'A: 2' \\\n  -H 'b: 3' \\\n  --data-raw '  '"), std::string::npos)
        << command;
}

// An earlier version's record of a body it could not keep, and a body cut at the record's limit:
// the command cannot send them, so it reads them from a file and says so.
TEST(CurlCommand, BodiesTheRecordDoesNotHoldAreReadFromAFile) {
    const std::string lossyPng = "\xEF\xBF\xBDPNG\r\n";
    Transaction::Fields cutFields;
    cutFields.method = "POST";
    cutFields.url = "http://example.com/upload";
    cutFields.requestHeaders = {{"Content-Type", "text/plain"}};
    cutFields.requestBody = "aaaa";
    cutFields.requestBodyCut = BodyCut::sizeLimit;
    cutFields.requestBodyWireSize = 70'000'000;
    const std::vector<std::pair<Transaction, std::string>> cases = {
        {request("POST", "http://example.com/upload", {{"Content-Type", "image/png"}}, lossyPng), "image/png"},
        {Transaction(cutFields), "text/plain"},
    };
    for (const auto& [transaction, type] : cases) {
        SCOPED_TRACE(type);
        const std::string command = app::generateCurlCommand(transaction);
        EXPECT_EQ(command.rfind("# ", 0), 0u) << "a note comes first";
        EXPECT_EQ(command.find(transaction.requestBody()), std::string::npos) << "the body is not sent";
        EXPECT_EQ(argumentsCurlReceives(command),
                  (std::vector<std::string>{"http://example.com/upload", "-X", "POST", "--compressed", "-H",
                                            "Content-Type: " + type, "--data-binary", "@request-body.bin"}));
    }
}

// Binary bodies go through a base64 pipe: run with the real curl against an origin, the command
// delivers exactly the recorded bytes, a NUL and bytes that are not UTF-8 included.
TEST(CurlCommand, ABinaryBodyArrivesByteForByteWhenTheCommandRuns) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    std::string bytes;
    for (int i = 0; i < 70'000; ++i) bytes += static_cast<char>((i * 7919 + i / 251) & 0xFF);
    const std::vector<std::string> bodies = {bytes, std::string("a\0b", 3), "\x89PNG\r\n\x1a\n"};
    for (const auto& body : bodies) {
        Transaction::Fields fields;
        fields.method = "POST";
        fields.url = origin.url("/upload");
        fields.requestHeaders = {{"Content-Type", "application/octet-stream"},
                                 {"Content-Length", "1"}};  // stale: curl must not send it
        fields.requestBody = body;
        fields.requestBodyWireSize = body.size();
        const std::string command = app::generateCurlCommand(Transaction(std::move(fields)));
        EXPECT_EQ(command.rfind("printf '%s' '", 0), 0u) << command.substr(0, 40);
        const auto before = origin.requests().size();
        const auto result = runProcess({"/bin/sh", "-c", command + " --silent --noproxy '*'"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_TRUE(origin.waitForRequests(before + 1));
        EXPECT_TRUE(origin.requests().back().body == body) << "sizes " << origin.requests().back().body.size()
                                                            << " and " << body.size();
    }
}

}  // namespace
}  // namespace morvalen::test
