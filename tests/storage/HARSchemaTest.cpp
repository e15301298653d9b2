// Exported HAR documents checked by an independent HAR 1.2 schema validator (installed by
// test.sh into .tools/).
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/HARExporter.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace morvalen {
namespace {

// Host, path, headers and duration are the same for every caller; the method, URL, status and
// bodies vary. A status of nullopt leaves the transaction without one.
Transaction exchange(std::string method, std::string url, std::optional<int> status,
                     std::string requestBody, std::string responseBody) {
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = std::move(method);
    fields.url = std::move(url);
    fields.host = "api.example.com";
    fields.path = "/v1/items";
    fields.statusCode = status;
    fields.duration = 0.0421;
    fields.requestHeaders = {{"Content-Type", "application/json"}, {"Cookie", "a=1; b=2"}};
    fields.responseHeaders = {{"Content-Type", "application/json"}, {"Set-Cookie", "s=1, t=2"}};
    fields.requestBody = std::move(requestBody);
    fields.responseBody = std::move(responseBody);
    fields.protocolType = ProtocolType::rest;
    return Transaction(std::move(fields));
}

TEST(HARSchema, ExportedDocumentsAreValidHar12) {
    const std::filesystem::path validator =
        std::filesystem::path(MORVALEN_SOURCE_DIR) / ".tools/node_modules/har-validator";
    if (!std::filesystem::exists(validator)) GTEST_SKIP() << "har-validator is not installed (run ./test.sh)";

    test::TempDir dir;
    // The bodies with a NUL inside are built with explicit lengths, 6 and 4 bytes; without them
    // the strings would end at the NUL.
    std::vector<Transaction> session = {
        exchange("POST", "https://api.example.com/v1/items?page=2&q=a%20b", 201, "{\"name\":\"x\"}", "{}"),
        exchange("GET", "http://api.example.com/v1/items", std::nullopt, "", ""),
        exchange("DELETE", "http://[::1]:8080/v1/items/7", 404, "", "Error: not found \xE2\x9C\x93"),
        // Binary bodies (base64 with "encoding"), a cut one (a comment), repeated fields.
        exchange("PUT", "http://api.example.com/upload", 200, std::string("\x89PNG\0\xff", 6),
                 std::string("\x1f\x8b\0\xfe", 4)),
    };
    {
        // This is a copy of the PUT transaction's fields, so changing it leaves the entry already
        // in the session as it was.
        auto fields = session.back().fields();
        fields.requestBodyCut = BodyCut::sizeLimit;
        fields.responseHeaders.add("Set-Cookie", "u=3");
        session.push_back(Transaction(std::move(fields)));
        // One that ended early: status 0 and "_error".
        auto failed = session.front().fields();
        // The copy comes from the first POST, so this transaction carries both a status of 201 and
        // an error.
        failed.error = "client closed";
        session.push_back(Transaction(std::move(failed)));
    }
    std::vector<std::string> files;
    const auto write = [&](const std::string& name, const std::optional<std::string>& document) {
        // ASSERT_TRUE returns from this lambda alone. The failure is recorded, the file is not
        // added to the list, and the test goes on with the next document.
        ASSERT_TRUE(document.has_value()) << name;
        test::writeText(dir.path() / name, *document);
        files.push_back((dir.path() / name).string());
    };
    write("session.har", HARExporter::exportTransactions(session));
    // An export without transactions must also be a valid document, not just an absent one:
    // write() fails on nullopt.
    write("empty.har", HARExporter::exportTransactions({}));
    write("single.har", HARExporter::exportTransaction(session[0]));

    // One node process gets the paths of the three documents as arguments after the script name.
    std::vector<std::string> argv = {"node", std::string(MORVALEN_SOURCE_DIR) + "/tests/har/validate_har.js"};
    argv.insert(argv.end(), files.begin(), files.end());
    // Node looks in NODE_PATH for modules it can't find next to the script, which lets a script
    // under tests/har load packages installed under .tools.
    const auto result = test::runProcess(argv, {{"NODE_PATH", (std::filesystem::path(MORVALEN_SOURCE_DIR) / ".tools/node_modules").string()}});
    // The exit code is the whole verdict; the validator's output is added so that a failure shows
    // its messages.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

}  // namespace
}  // namespace morvalen
