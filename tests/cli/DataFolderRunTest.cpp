// The program against what it finds in the data folder, and how it stops: files it cannot read,
// a second recorder, stop signals with a large record pending, output meant for a pipe.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/SqliteHandle.h"
#include "support/Process.h"
#include "support/ProxyProcess.h"
#include "support/Sanitizers.h"
#include "support/SharedHome.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> filesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
}

std::string proxyAddress(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// Captures one exchange through a headless run on `home` and stops it with SIGTERM.
void recordOne(const SharedHome& home, const std::string& url) {
    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    ASSERT_EQ(runCurl({"-x", proxyAddress(port), url}).exitCode, 0);
    proxy.waitForOutput(url);
    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
}

TEST(DataFolderRun, HistoryWithABadEntryLoadsTheRestAndAnUnreadableOneIsKeptAside) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    recordOne(home, origin.url("/first"));
    const fs::path history = home.dataFolder() / "history.json";

    // One entry a later version wrote: skipped with a line, the file left as it was.
    auto entries = nlohmann::json::parse(readText(history));
    ASSERT_EQ(entries.size(), 1u);
    entries.push_back({{"written", "by a later version"}});
    const std::string withBadEntry = entries.dump(2);
    writeText(history, withBadEntry);
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
        ASSERT_NE(proxy.waitUntilListening(), 0) << proxy.err();
        EXPECT_NE(proxy.out().find("Skipped history entry 1: not a valid transaction"),
                  std::string::npos) << proxy.out();
        EXPECT_EQ(proxy.out().find("Failed to load transactions"), std::string::npos);
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
    }
    EXPECT_EQ(readText(history), withBadEntry) << "nothing changed, so nothing was written";

    // A file that is not JSON at all: kept aside, and a new history starts beside it.
    const std::string unreadable = "[{\"method\": \"GET\", \"url\": ";
    writeText(history, unreadable);
    recordOne(home, origin.url("/second"));
    const auto aside = filesStartingWith(home.dataFolder(), "history.json.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readText(aside[0]), unreadable);
    const auto fresh = nlohmann::json::parse(readText(history));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0]["url"], origin.url("/second"));
}

TEST(DataFolderRun, AFileThatIsNotADatabaseFailsTheReadingCommandsAndTheRecorderKeepsItAside) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    const fs::path database = home.database();
    const std::string notADatabase(4096, 'x');
    writeText(database, notADatabase);

    ProxyProcess search({"search"}, home.environment());
    EXPECT_EQ(search.waitForExit(), 1);
    EXPECT_EQ(search.out(), "");
    EXPECT_NE(search.err().find(database.string()), std::string::npos) << search.err();

    // The export's destination keeps what it held.
    const fs::path output = fs::path(home.dataFolder()) / "earlier.har";
    writeText(output, "an earlier export");
    ProxyProcess har({"har", "-o", output.string()}, home.environment());
    EXPECT_EQ(har.waitForExit(), 1);
    EXPECT_EQ(readText(output), "an earlier export");
    EXPECT_EQ(readText(database), notADatabase);

    // The recording run sets it aside untouched, as it does a damaged database, and records into
    // a new one.
    recordOne(home, origin.url("/after"));
    const auto aside = filesStartingWith(home.dataFolder(), "transactions.db.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readText(aside[0]), notADatabase);
    ProxyProcess stored({"search"}, home.environment());
    EXPECT_EQ(stored.waitForExit(), 0) << stored.err();
    EXPECT_NE(stored.out().find(origin.url("/after")), std::string::npos) << stored.out();
}

TEST(DataFolderRun, ASecondRecorderOnTheSameFolderRefusesWhileReadersWork) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    ProxyProcess first({"--headless", "--port", "0", "--listen-all"}, home.environment());
    const std::uint16_t port = first.waitUntilListening();
    ASSERT_NE(port, 0) << first.err();
    EXPECT_NE(first.err().find("every machine on the network can now use this proxy"),
              std::string::npos) << first.err();
    ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/seen")}).exitCode, 0);
    first.waitForOutput("/seen");

    ProxyProcess second({"--headless", "--port", "0"}, home.environment());
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_NE(second.err().find("is already recording into " + home.dataFolder().string()),
              std::string::npos) << second.err();
    EXPECT_NE(second.err().find("(process " + std::to_string(first.pid()) + ")"), std::string::npos);

    ProxyProcess search({"search", "seen"}, home.environment());
    EXPECT_EQ(search.waitForExit(), 0) << search.err();
    EXPECT_NE(search.out().find(origin.url("/seen")), std::string::npos) << search.out();

    // Once the first has stopped, the folder is free again.
    first.signal(SIGTERM);
    ASSERT_EQ(first.waitForExit(), 0);
    ProxyProcess third({"--headless", "--port", "0"}, home.environment());
    EXPECT_NE(third.waitUntilListening(), 0) << third.err();
}

TEST(DataFolderRun, StopSignalAfterALargeRecordEndsWithinFiveSecondsAndKeepsIt) {
#ifdef MORVALEN_UNDER_SANITIZER
    // The sanitizers' bookkeeping makes copying and inserting many times slower; a smaller
    // record still takes the path of one the history file cuts.
    constexpr std::size_t bodySize = 16 * 1024 * 1024;
#else
    constexpr std::size_t bodySize = 64 * 1024 * 1024;
#endif
    TestOrigin origin([](const OriginRequest&) {
        return TestOrigin::text(200, std::string(bodySize, 'z'));
    });
    SharedHome home;
    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const auto fetched = runCurl({"-x", proxyAddress(port), "-o", "/dev/null", "-w", "%{size_download}",
                                  origin.url("/large")});
    ASSERT_EQ(fetched.out, std::to_string(bodySize));
    // Published: the record is queued for the database and the history file.
    proxy.waitForOutput("/large 200");

    proxy.signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    const int status = proxy.waitForExit(5000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    ASSERT_EQ(status, 0) << "exit after " << took.count() << " ms: " << proxy.err();
    RecordProperty("stopMilliseconds", static_cast<int>(took.count()));

    auto db = SqliteConnection::open(home.dataFolder() / "transactions.db");
    auto check = db.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    EXPECT_EQ(check.columnText(0), "ok");
    auto stored = db.prepare("SELECT length(response_body) FROM transactions WHERE path = '/large'");
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.columnInt64(0), static_cast<std::int64_t>(bodySize));

    const auto history = nlohmann::json::parse(readText(home.dataFolder() / "history.json"));
    ASSERT_EQ(history.size(), 1u);
    const std::string saved = history[0]["responseBody"];
    EXPECT_LT(saved.size(), 2 * 1024 * 1024);
    EXPECT_EQ(history[0]["responseBodyCut"], "history");
}

// A run kept busy at its stop: a request whose Safe Browsing lookup never gets an answer.
class StuckStop : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = "http://127.0.0.1:" + std::to_string(services.port());
        fs::create_directories(config.path() / "morvalen-proxy");
        writeText(config.path() / "morvalen-proxy" / "settings.json",
                  nlohmann::json{{"threatFeeds.urlhausServer", base},
                                 {"threatFeeds.phishTankServer", base},
                                 {"threatFeeds.openPhishServer", base},
                                 {"threatFeeds.safeBrowsingServer", base}}
                      .dump());
    }

    // Starts the run and leaves one request waiting for its lookup.
    std::uint16_t startWithALookupPending(ProxyProcess& proxy) {
        const std::size_t before = services.requests().size();
        const std::uint16_t port = proxy.waitUntilListening();
        if (port == 0) return 0;
        pending = std::async(std::launch::async, [port, this] {
            return runCurl({"-x", proxyAddress(port), origin.url("/checked")});
        });
        services.waitForRequests(before + 4);  // this run's three feeds and its lookup
        return port;
    }

    std::map<std::string, std::string> environment() const {
        return {{"XDG_CONFIG_HOME", config.path().string()},
                {"MORVALEN_SAFE_BROWSING_API_KEY", "test-key"}};
    }

    TestOrigin services{[](const OriginRequest& request) {
        if (request.requestLine.starts_with("POST /v4/threatMatches:find")) {
            OriginReply silence;
            silence.hangAfter = true;
            return silence;
        }
        return TestOrigin::text(404, "");
    }};
    TestOrigin origin{[](const OriginRequest&) { return TestOrigin::text(200, "ok"); }};
    TempDir config;
    std::future<ProcessResult> pending;
};

TEST_F(StuckStop, TheRunEndsWithinItsGraceAndASecondSignalEndsItAtOnce) {
    {
        ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
        ASSERT_NE(startWithALookupPending(proxy), 0) << proxy.err();
        proxy.signal(SIGTERM);
        EXPECT_EQ(proxy.waitForExit(5000), 1) << proxy.err();
        EXPECT_NE(proxy.err().find("Stopping took longer than 4000 ms: stopping at once"),
                  std::string::npos) << proxy.err();
    }
    pending.get();
    {
        ProxyProcess proxy({"--headless", "--port", "0", "--security", "alert"}, environment());
        ASSERT_NE(startWithALookupPending(proxy), 0) << proxy.err();
        proxy.signal(SIGTERM);
        // Signals of one kind do not queue: the second is sent once the first was taken.
        proxy.waitForError("Proxy stopped");
        proxy.signal(SIGTERM);
        EXPECT_EQ(proxy.waitForExit(5000), 128 + SIGTERM);
        EXPECT_NE(proxy.err().find("Second signal: stopping at once"), std::string::npos)
            << proxy.err();
    }
}

TEST(DataFolderRun, HarOnStandardOutputIsAValidDocumentOfEverythingOldestFirst) {
    const fs::path validator = fs::path(MORVALEN_SOURCE_DIR) / ".tools/node_modules/har-validator";
    if (!fs::exists(validator)) GTEST_SKIP() << "har-validator is not installed (run ./test.sh)";
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "{\"ok\":true}"); });
    SharedHome home;
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        for (const char* path : {"/a", "/b", "/c"}) {
            ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url(path)}).exitCode, 0);
        }
        proxy.waitForOutput("/c 200");
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
    }
    ProxyProcess har({"har"}, home.environment());
    ASSERT_EQ(har.waitForExit(), 0) << har.err();
    // The database's start-up lines went to standard error, not into the document.
    EXPECT_NE(har.err().find("Database opened/created at: "), std::string::npos) << har.err();
    TempDir dir;
    const fs::path file = dir.path() / "piped.har";
    writeText(file, har.out());
    const auto validated = runProcess(
        {"node", std::string(MORVALEN_SOURCE_DIR) + "/tests/har/validate_har.js", file.string()},
        {{"NODE_PATH", (fs::path(MORVALEN_SOURCE_DIR) / ".tools/node_modules").string()}});
    EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;
    const auto document = nlohmann::json::parse(har.out());
    std::vector<std::string> urls;
    for (const auto& entry : document["log"]["entries"]) urls.push_back(entry["request"]["url"]);
    EXPECT_EQ(urls, (std::vector<std::string>{origin.url("/a"), origin.url("/b"), origin.url("/c")}));

    // search keeps its own output on standard output as well, free text beside a term.
    ProxyProcess search({"search", "status:200", "/b"}, home.environment());
    ASSERT_EQ(search.waitForExit(), 0) << search.err();
    const std::string lines = search.out();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_NE(lines.find(origin.url("/b")), std::string::npos) << lines;
}

TEST(DataFolderRun, AnUnreadableStoredRowIsSkippedWithACountAndTheRestListed) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        for (const char* path : {"/a", "/b", "/c"}) {
            ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url(path)}).exitCode, 0);
        }
        proxy.waitForOutput("/c 200");
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0);
    }
    {
        auto db = SqliteConnection::open(home.database());
        // A listing cannot read its date, an export its header fields.
        db.execute("UPDATE transactions SET request_headers = '{not json', timestamp = 'not a date' "
                   "WHERE path = '/b'");
    }

    ProxyProcess search({"search", "--oldest"}, home.environment());
    ASSERT_EQ(search.waitForExit(), 0) << search.err();
    EXPECT_EQ(search.out().find("/b"), std::string::npos) << search.out();
    EXPECT_LT(search.out().find("/a 200"), search.out().find("/c 200")) << search.out();
    EXPECT_NE(search.err().find("Skipped 1 unreadable stored exchange\n"), std::string::npos)
        << search.err();

    ProxyProcess har({"har"}, home.environment());
    ASSERT_EQ(har.waitForExit(), 0) << har.err();
    EXPECT_EQ(nlohmann::json::parse(har.out())["log"]["entries"].size(), 2u);
    EXPECT_NE(har.err().find("Skipped 1 unreadable stored exchange\n"), std::string::npos)
        << har.err();
}

}  // namespace
}  // namespace morvalen::test
