// The record against the ways a recording run ends or its database goes wrong: the process
// killed or stopped under load, the file damaged before the start, lost or failing while
// recording.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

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
using Clock = std::chrono::steady_clock;

std::string proxyAddress(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// What `search` lists, one line per stored exchange (every one of them).
std::vector<std::string> storedLines(const SharedHome& home) {
    ProxyProcess search({"search", "--limit", "1000000"}, home.environment());
    EXPECT_EQ(search.waitForExit(), 0) << search.err();
    return linesOf(search.out());
}

// Runs `search` again until it lists `count` exchanges or `within` has passed; the last count.
// A database that is not there yet (being replaced) counts as empty.
std::size_t storedWithin(const SharedHome& home, std::size_t count, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    std::size_t stored = 0;
    do {
        ProxyProcess search({"search", "--limit", "1000000"}, home.environment());
        stored = search.waitForExit() == 0 ? linesOf(search.out()).size() : 0;
    } while (stored < count && Clock::now() < deadline);
    return stored;
}

// Fetches every URL through the proxy, many at once, and returns those answered 200. The URLs
// go in a config file: a command line could not hold thousands of them.
std::vector<std::string> fetchAll(std::uint16_t port, const std::vector<std::string>& urls) {
    TempDir dir;
    {
        std::ofstream config(dir.path() / "urls");
        for (const auto& url : urls) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    const auto result = runCurl({"-x", proxyAddress(port), "-Z", "--parallel-max", "16", "-w",
                                 "%{http_code} %{url_effective}\\n", "-K", (dir.path() / "urls").string()});
    std::vector<std::string> answered;
    for (const auto& line : linesOf(result.out)) {
        if (line.starts_with("200 ")) answered.push_back(line.substr(4));
    }
    return answered;
}

TEST(Durability, ExchangesTheClientsReceivedAreStoredWithinASecondAndSurviveAKill) {
    constexpr std::size_t kRequests = 400;
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, std::string(64 * 1024, 'b')); });
    SharedHome home;
    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();

    std::vector<std::string> urls;
    for (std::size_t i = 0; i < kRequests; ++i) urls.push_back(origin.url("/item/" + std::to_string(i)));
    ASSERT_EQ(fetchAll(port, urls).size(), kRequests);
    // Printed once published; stored at most a second later, where another process sees it.
    ASSERT_EQ(proxy.waitForOutputCount(" 200 ", kRequests, 10000), kRequests);
    const auto printed = Clock::now();
#ifdef MORVALEN_UNDER_SANITIZER
    // A sanitizer's bookkeeping slows the recorder (and each `search` run) several times over,
    // the more so on a loaded machine: there the test checks that everything is stored before
    // the kill, and the one-second figure is the ordinary build's.
    constexpr std::chrono::milliseconds kStoreLimit{30000};
#else
    constexpr std::chrono::milliseconds kStoreLimit{1500};
#endif
    EXPECT_EQ(storedWithin(home, kRequests, kStoreLimit), kRequests);
    RecordProperty("storedMillisecondsAfterPrinted",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - printed).count()));

    proxy.signal(SIGKILL);
    EXPECT_EQ(proxy.waitForExit(), 128 + SIGKILL);
    EXPECT_EQ(storedLines(home).size(), kRequests);
}

TEST(Durability, AStopUnderLoadEndsWithinFourSecondsWithEverythingTheClientsReceivedStored) {
    constexpr std::size_t kRequests = 4000;  // more than are sent before the stop
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, std::string(16 * 1024, 'b')); });
    SharedHome home;
    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < kRequests; ++i) urls.push_back(origin.url("/load/" + std::to_string(i)));
    auto load = std::async(std::launch::async, [&] { return fetchAll(port, urls); });
    ASSERT_GE(proxy.waitForOutputCount(" 200 ", 1000, 30000), 1000u);

    proxy.signal(SIGTERM);
    const auto signalled = Clock::now();
    const int status = proxy.waitForExit(6000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    // Past 4 s the run ends itself with status 1.
    ASSERT_EQ(status, 0) << "after " << took.count() << " ms: " << proxy.err();
    RecordProperty("stopMilliseconds", static_cast<int>(took.count()));

    const auto received = load.get();
    ASSERT_GE(received.size(), 1000u);
    std::set<std::string> stored;
    for (const auto& line : storedLines(home)) {
        const auto get = line.find(" GET ");
        if (get != std::string::npos) stored.insert(line.substr(get + 5, line.find(' ', get + 5) - get - 5));
    }
    std::size_t missing = 0;
    for (const auto& url : received) missing += stored.contains(url) ? 0 : 1;
    EXPECT_EQ(missing, 0u) << "of " << received.size() << " received, " << stored.size() << " stored";
}

TEST(Durability, ADamagedDatabaseIsKeptAsideUntouchedAndANewOneStarted) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    {
        ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
        const std::uint16_t port = proxy.waitUntilListening();
        ASSERT_NE(port, 0) << proxy.err();
        ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/before")}).exitCode, 0);
        proxy.waitForOutput("/before 200");
        proxy.signal(SIGTERM);
        ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();
    }
    // The second page (the transactions table's root) becomes noise.
    {
        std::fstream file(home.database(), std::ios::in | std::ios::out | std::ios::binary);
        unsigned char header[18] = {};
        file.read(reinterpret_cast<char*>(header), sizeof header);
        // Bytes 16 and 17 give the page size; 1 stands for 65536.
        const std::size_t size = header[16] * 256u + header[17];
        const std::size_t pageSize = size == 1 ? 65536 : size;
        file.seekp(static_cast<std::streamoff>(pageSize));
        const std::string noise(pageSize, '\x5A');
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    const std::string damaged = readText(home.database());

    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    // Checked on the database's queue while the proxy already listens; nothing is stored
    // before the check is done.
    const std::string aside = home.database().string() + ".corrupt-";
    const std::string damagedLine = "The traffic database " + home.database().string() + " is damaged (";
    EXPECT_NE(proxy.waitForError(damagedLine).find(damagedLine), std::string::npos) << proxy.err();
    EXPECT_NE(proxy.err().find("; it is kept as " + aside), std::string::npos) << proxy.err();
    ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/after")}).exitCode, 0);
    proxy.waitForOutput("/after 200");
    proxy.signal(SIGTERM);
    ASSERT_EQ(proxy.waitForExit(), 0) << proxy.err();

    std::vector<fs::path> keptAside;  // with its journal beside it
    for (const auto& entry : fs::directory_iterator(home.dataFolder())) {
        const std::string name = entry.path().string();
        if (name.starts_with(aside) && !name.ends_with("-journal")) keptAside.push_back(entry.path());
    }
    ASSERT_EQ(keptAside.size(), 1u);
    EXPECT_EQ(readText(keptAside[0]), damaged);
    const auto stored = storedLines(home);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].find(origin.url("/after")), std::string::npos) << stored[0];
}

// What happens to the file while the run records.
struct LostFileCase {
    const char* what;
    bool renamed;             // else deleted
    bool noticedWhileIdle;    // else by the next exchange to store
};

class LostDatabase : public ::testing::TestWithParam<LostFileCase> {};

TEST_P(LostDatabase, IsNoticedAndRecordingContinuesInANewFile) {
    const LostFileCase lost = GetParam();
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/before")}).exitCode, 0);
    ASSERT_EQ(storedWithin(home, 1, std::chrono::milliseconds(1500)), 1u);

    const fs::path moved = home.dataFolder() / "moved.db";
    if (lost.renamed) {
        fs::rename(home.database(), moved);
    } else {
        fs::remove(home.database());
    }
    const std::string notice = "The traffic database " + home.database().string() +
                               " was deleted or renamed while recording; recording continues in "
                               "a new database there";
    if (lost.noticedWhileIdle) {
        // Looked for every 10 s.
        EXPECT_NE(proxy.waitForError(notice, 15000).find(notice), std::string::npos) << proxy.err();
    }
    ASSERT_EQ(runCurl({"-x", proxyAddress(port), origin.url("/after")}).exitCode, 0);
    EXPECT_NE(proxy.waitForError(notice).find(notice), std::string::npos) << proxy.err();
    ASSERT_EQ(storedWithin(home, 1, std::chrono::milliseconds(1500)), 1u);
    const auto stored = storedLines(home);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].find(origin.url("/after")), std::string::npos) << stored[0];
    if (lost.renamed) {
        auto db = SqliteConnection::open(moved);
        auto paths = db.prepare("SELECT group_concat(path) FROM transactions");
        ASSERT_TRUE(paths.step());
        EXPECT_EQ(paths.columnText(0), "/before");
    }
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0) << proxy.err();
}

INSTANTIATE_TEST_SUITE_P(Durability, LostDatabase,
                         ::testing::Values(LostFileCase{"deleted", false, false},
                                           LostFileCase{"renamed", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Durability, StorageFailuresAreLoggedAndRecordingResumesWithNothingMapped) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    SharedHome home;
    // A database an earlier version left in WAL mode.
    {
        fs::create_directories(home.dataFolder());
        auto db = SqliteConnection::open(home.database());
        db.execute("PRAGMA journal_mode=WAL");
        db.execute("CREATE TABLE earlier (x)");
    }
    ProxyProcess proxy({"--headless", "--port", "0"}, home.environment());
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    const auto fetch = [&](const std::string& path) {
        return runCurl({"-x", proxyAddress(port), origin.url(path)});
    };
    ASSERT_EQ(fetch("/first").out, "ok");
    ASSERT_EQ(storedWithin(home, 1, std::chrono::milliseconds(1500)), 1u);
    // No shared index to map: nothing can end the process with SIGBUS when a file beside the
    // database is truncated or cannot grow.
    const fs::path file = home.database();
    EXPECT_FALSE(fs::exists(file.string() + "-shm"));
    EXPECT_FALSE(fs::exists(file.string() + "-wal"));

    // A journal that cannot be created: every commit fails, in one line each, and the proxy
    // goes on answering.
    const fs::path journal = file.string() + "-journal";
    fs::remove(journal);
    fs::create_directory(journal);
    EXPECT_EQ(fetch("/lost").out, "ok");
    const std::string failed = "Failed to store 1 queued inserts: disk I/O error";
    EXPECT_NE(proxy.waitForError(failed).find(failed), std::string::npos) << proxy.err();

    fs::remove(journal);
    EXPECT_EQ(fetch("/after").out, "ok");
    const std::string resumed = "Exchanges are stored in " + file.string() + " again";
    EXPECT_NE(proxy.waitForError(resumed).find(resumed), std::string::npos) << proxy.err();
    proxy.signal(SIGTERM);
    EXPECT_EQ(proxy.waitForExit(), 0) << proxy.err();

    const auto stored = storedLines(home);
    ASSERT_EQ(stored.size(), 2u) << proxy.err();
    EXPECT_NE(stored[0].find("/after"), std::string::npos);
    EXPECT_NE(stored[1].find("/first"), std::string::npos);
}

}  // namespace
}  // namespace morvalen::test
