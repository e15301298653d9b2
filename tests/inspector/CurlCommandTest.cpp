#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/inspector/CurlCommand.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

Transaction request(std::string method, std::string url, HeaderMap headers, std::string body) {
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
        {"headers sorted by name, body kept",
         request("POST", "https://api.example.com/items",
                 {{"X-Token", "abc"}, {"Content-Type", "application/json"}}, R"({"name":"it's"})"),
         {"https://api.example.com/items", "-X", "POST", "--compressed", "-H",
          "Content-Type: application/json", "-H", "X-Token: abc", "--data-raw", R"({"name":"it's"})"}},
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
    // A body of spaces is a body; header names sort by code point.
    const std::string command =
        app::generateCurlCommand(request("PUT", "http://h/", {{"b", "1"}, {"A", "2"}, {"a", "3"}}, "  "));
    EXPECT_NE(command.find("-H 'A: 2' \\\n  -H 'a: 3' \\\n  -H 'b: 1' \\\n  --data-raw '  '"), std::string::npos)
        << command;
}

TEST(CurlCommand, BodiesTheRecordCannotRepeatAreReadFromAFile) {
    const std::string png = "\xEF\xBF\xBDPNG\r\n";  // the record's text of a PNG upload
    const std::string cut = "aaaa\n[Body truncated: size exceeds 64 MiB]";
    for (const auto& [body, type] : {std::pair<std::string, std::string>{png, "image/png"},
                                     {"GIF89a", "image/gif"},
                                     {cut, "text/plain"}}) {
        SCOPED_TRACE(type);
        const std::string command =
            app::generateCurlCommand(request("POST", "http://example.com/upload", {{"Content-Type", type}}, body));
        EXPECT_EQ(command.rfind("# ", 0), 0u) << "a note comes first";
        EXPECT_EQ(command.find(body), std::string::npos) << "the text of the body is not sent";
        EXPECT_EQ(argumentsCurlReceives(command),
                  (std::vector<std::string>{"http://example.com/upload", "-X", "POST", "--compressed", "-H",
                                            "Content-Type: " + type, "--data-binary", "@request-body.bin"}));
    }
}

}  // namespace
}  // namespace morvalen::test
