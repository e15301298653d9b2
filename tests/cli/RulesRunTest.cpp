// The headless program with --rules: a file that is not valid stops it before it starts; a
// valid one is in force, and a change to it is taken without a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::trunc) << text;
}

TEST(RulesRun, AnInvalidRulesFileIsRefusedWithWhereAndTheProgramDoesNotStart) {
    TempDir dir;
    const auto file = dir.path() / "rules.json";
    const std::pair<std::string, std::string> cases[] = {
        {"{\"rules\": [\n  {\"match\": {}, \"action\": \"block\",}\n]}", "parse error at line 2, column 35"},
        {R"({"rules": [{"match": {}, "action": "block"}, {"match": {}, "action": "throttle", "kbps": "fast"}]})",
         "rules[1].kbps: must be a whole number"},
    };
    for (const auto& [text, message] : cases) {
        write(file, text);
        ProxyProcess proxy({"--headless", "--port", "0", "--rules", file.string()});
        EXPECT_NE(proxy.waitForExit(), 0);
        EXPECT_NE(proxy.err().find("Rules file " + file.string() + " is not valid: " + message), std::string::npos)
            << proxy.err();
        EXPECT_EQ(proxy.err().find("Proxy listening"), std::string::npos);
    }
    ProxyProcess missing({"--headless", "--port", "0", "--rules", (dir.path() / "absent.json").string()});
    EXPECT_NE(missing.waitForExit(), 0);
    EXPECT_NE(missing.err().find("absent.json"), std::string::npos) << missing.err();
}

TEST(RulesRun, TheRulesActAndAChangedFileIsTakenWhileRunning) {
    TempDir dir;
    const auto file = dir.path() / "rules.json";
    write(file, R"({"rules": [{"name": "no ads", "match": {"url": "*/ads/*"}, "action": "block", "status": 451}]})");
    TestOrigin origin([](const OriginRequest& request) { return TestOrigin::text(200, request.requestLine); });
    ProxyProcess proxy({"--headless", "--port", "0", "--rules", file.string()});
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);
    const auto status = [&](const std::string& path) {
        return runCurl({"-x", proxyUrl, "-o", "/dev/null", "-w", "%{http_code}", origin.url(path)}).out;
    };
    EXPECT_EQ(status("/ads/a"), "451");
    EXPECT_EQ(status("/page"), "200");
    EXPECT_NE(proxy.waitForOutput("[rules: no ads]").find("/ads/a 451"), std::string::npos) << proxy.out();

    // An invalid change is refused and the rules in force stay.
    write(file, R"({"rules": [{"match": {}, "action": "block", "status": 1}]})");
    EXPECT_NE(proxy.waitForError("not reloaded").find("rules[0].status"), std::string::npos) << proxy.err();
    EXPECT_EQ(status("/ads/b"), "451");

    write(file, R"({"rules": [{"match": {"url": "*/page"}, "action": "block"},
                              {"enabled": false, "match": {}, "action": "block"}]})");
    ASSERT_NE(proxy.waitForError("Rules from " + file.string() + ": 1 of 2 on\n").find("1 of 2 on"),
              std::string::npos) << proxy.err();
    EXPECT_EQ(status("/page"), "403");
    EXPECT_EQ(status("/ads/c"), "200");
}

}  // namespace
}  // namespace morvalen::test
