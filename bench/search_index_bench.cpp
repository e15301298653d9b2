// The free-text index at scale: a million stored exchanges with 1 KiB bodies of words.
//   1. insert throughput through the real database queue, side by side: a file without the
//      index (its triggers dropped) and one with it, the same rows;
//   2. the file with the index filled to ROWS (default 1,000,000) and the searches, warm:
//      a rare word (its first 1,000 rows), the same with bodies, a host: filter;
//   3. the size of each file per exchange.
// Usage: bench_search_index [ROWS] [SIDE_BY_SIDE_ROWS] [DATABASE]
// With DATABASE the indexed file is made there and kept; a later run given the same file skips
// the inserts and times the searches on it (bench_desktop can open it too).

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "WordBodies.h"
#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"
#include "storage/SqliteHandle.h"
#include "storage/TransactionSearch.h"

namespace {

using namespace morvalen;
using Milliseconds = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kHosts = 100;
constexpr int kLimit = 1000;
constexpr int kRuns = 7;
constexpr std::chrono::minutes kWaitLimit{30};

class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = std::filesystem::temp_directory_path() / "morvalen-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One row in 1,000 goes to /v1/orders-zebra/ (the rare word of the URL), another one in 1,000
// carries "quetzalcoatl" in its response body; host:service-42 is one row in 100.
Transaction sampleTransaction(int index, TimePoint start, bench::BodyWriter& bodies) {
    const std::string host = "service-" + std::to_string(index % kHosts) + ".example.com";
    const std::string path =
        (index % 1000 == 7 ? "/v1/orders-zebra/" : "/v1/items/") + std::to_string(index);
    Transaction::Fields fields;
    fields.timestamp = start + std::chrono::milliseconds(index);
    fields.method = index % 3 == 0 ? "POST" : "GET";
    fields.url = "https://" + host + path + "?page=2";
    fields.host = host;
    fields.path = path;
    fields.statusCode = index % 10 == 0 ? 404 : 200;
    fields.duration = 0.042;
    fields.requestHeaders = {{"Accept", "application/json"}, {"Host", host}, {"User-Agent", "bench/1.0"}};
    fields.responseHeaders = {{"Content-Type", "application/json; charset=utf-8"},
                              {"Content-Length", "1024"}};
    fields.requestBody = bodies.body(index, nullptr);
    fields.responseBody = bodies.body(index, index % 1000 == 503 ? "quetzalcoatl" : nullptr);
    fields.protocolType = ProtocolType::rest;
    return Transaction(std::move(fields));
}

// The process's CPU time so far (every thread), in seconds: on shared cores the wall time
// of a side says as much about the neighbours as about the side.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

struct InsertRate {
    double perSecond = 0;
    double perCpuSecond = 0;
};

// Inserts rows [from, to) through the queue, in chunks so the memory stays small.
InsertRate insertRows(DatabaseManager& database, RunLoop& mainLoop, int from, int to, TimePoint start) {
    bench::BodyWriter bodies;
    constexpr int kChunk = 20'000;
    const auto began = SteadyClock::now();
    const double cpuBegan = cpuSeconds();
    for (int chunk = from; chunk < to; chunk += kChunk) {
        const int end = std::min(to, chunk + kChunk);
        int completed = 0;
        for (int i = chunk; i < end; ++i) {
            database.insertTransaction(sampleTransaction(i, start, bodies), [&completed] { ++completed; });
        }
        if (!mainLoop.runUntil([&] { return completed == end - chunk; }, kWaitLimit)) {
            std::fprintf(stderr, "inserts did not finish\n");
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
    return {(to - from) / seconds, (to - from) / (cpuSeconds() - cpuBegan)};
}

// As the file was before the index: no triggers (and nothing for the queue to index), or
// with `keepText` the text index's triggers but no bodies or messages indexed at all (their
// triggers go too: with the queue's position past every row they would index in the insert).
void withoutIndex(DatabaseManager& database, bool keepText) {
    database.runOnDatabaseQueue([keepText](SqliteConnection* db) {
        std::vector<std::string> triggers;
        auto names = db->prepare("SELECT name FROM sqlite_master WHERE type = 'trigger'");
        while (names.step()) triggers.push_back(names.columnText(0));
        names.reset();
        for (const auto& name : triggers) {
            const bool text = name.find("bodies") == std::string::npos && name.find("message") == std::string::npos;
            if (!keepText || !text) db->execute("DROP TRIGGER " + name);
        }
        db->execute(R"(UPDATE "search_index_state" SET "position" = 9000000000000000000 )"
                    R"(WHERE "name" != 'exchange_text')");
    });
}

double fileBytesPerRow(const std::filesystem::path& file, int rows) {
    return static_cast<double>(std::filesystem::file_size(file)) / rows;
}

struct SearchFigure {
    double medianMs;
    double worstMs;
    std::size_t rows;
};

SearchFigure timeSearch(DatabaseManager& database, RunLoop& mainLoop, const std::string& query,
                        bool includeBody, int limit) {
    std::vector<double> times;
    std::size_t rows = 0;
    for (int run = 0; run < kRuns + 1; ++run) {
        std::optional<std::vector<TrafficListRow>> found;
        const auto began = SteadyClock::now();
        database.searchListRows(query, includeBody, true, limit,
                                [&found](std::vector<TrafficListRow> result) { found = std::move(result); });
        if (!mainLoop.runUntil([&] { return found.has_value(); }, kWaitLimit)) {
            std::fprintf(stderr, "search did not finish\n");
            std::exit(1);
        }
        // The first run warms the cache.
        if (run > 0) times.push_back(Milliseconds(SteadyClock::now() - began).count());
        rows = found->size();
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back(), rows};
}

void printSearch(const char* label, const SearchFigure& figure, double goalMs) {
    std::printf("%-44s %8.1f ms median %8.1f ms worst %6zu rows  goal <= %4.0f ms  %s\n", label,
                figure.medianMs, figure.worstMs, figure.rows, goalMs,
                goalMs <= 0 ? "" : figure.medianMs <= goalMs ? "ok" : "SLOW");
}

// The plan SQLite chose for the list's search, one line per step.
void printPlan(DatabaseManager& database, const std::string& query) {
    database.runOnDatabaseQueue([query](SqliteConnection* db) {
        if (db == nullptr) return;
        const HostMatches hosts = findHostMatches(*db, query);
        const SqlQuery sql = buildSearchQuery(query, false, true, kLimit, kTrafficListColumns,
                                              chooseTextIndexPlan(*db, query, false, kLimit, hosts),
                                              0, hosts);
        auto plan = db->prepare("EXPLAIN QUERY PLAN " + sql.sql);
        int index = 1;
        for (const auto& parameter : sql.parameters) {
            std::visit([&](const auto& value) { plan.bind(index, value); }, parameter);
            ++index;
        }
        std::printf("plan of \"%s\":\n", query.c_str());
        while (plan.step()) std::printf("    %s\n", plan.columnText(3).c_str());
    });
    database.waitUntilIdle();
}

void timeSearches(DatabaseManager& indexed, RunLoop& mainLoop);

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines as they come, also into a file
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int sideBySide = argc > 2 ? std::atoi(argv[2]) : 100'000;
    ScratchDirectory directory;
    RunLoop mainLoop;
    const TimePoint start = now() - std::chrono::hours(24 * 20);

    const auto plainFile = directory.path() / "plain" / "transactions.db";
    const auto indexedFile =
        argc > 3 ? std::filesystem::path(argv[3]) : directory.path() / "indexed" / "transactions.db";
    if (argc > 3 && std::filesystem::exists(indexedFile)) {
        DatabaseManager indexed(indexedFile, mainLoop);
        const auto began = SteadyClock::now();
        indexed.waitUntilIdle();
        std::printf("opened %s (%.2f GB); indexing left took %.1f s\n", indexedFile.c_str(),
                    static_cast<double>(std::filesystem::file_size(indexedFile)) / 1e9,
                    std::chrono::duration<double>(SteadyClock::now() - began).count());
        timeSearches(indexed, mainLoop);
        return 0;
    }
    InsertRate plainRate;
    InsertRate textRate;
    {
        DatabaseManager plain(plainFile, mainLoop);
        withoutIndex(plain, false);
        plainRate = insertRows(plain, mainLoop, 0, sideBySide, start);
    }
    {
        const auto textFile = directory.path() / "text" / "transactions.db";
        DatabaseManager textOnly(textFile, mainLoop);
        withoutIndex(textOnly, true);
        textRate = insertRows(textOnly, mainLoop, 0, sideBySide, start);
        textOnly.waitUntilIdle();
        std::filesystem::remove_all(textFile.parent_path());
    }
    DatabaseManager indexed(indexedFile, mainLoop);
    const InsertRate indexedRate = insertRows(indexed, mainLoop, 0, sideBySide, start);
    std::printf("insert through the queue, %d rows: without the index %.0f /s (%.0f per CPU s), "
                "text index only %.0f /s (%.0f per CPU s), with both %.0f /s (%.0f per CPU s) "
                "(%.2fx wall, %.2fx CPU; goal >= 0.80x  %s)\n",
                sideBySide, plainRate.perSecond, plainRate.perCpuSecond, textRate.perSecond,
                textRate.perCpuSecond, indexedRate.perSecond, indexedRate.perCpuSecond,
                indexedRate.perSecond / plainRate.perSecond,
                indexedRate.perCpuSecond / plainRate.perCpuSecond,
                indexedRate.perSecond >= 0.8 * plainRate.perSecond ? "ok" : "SLOW");
    std::printf("database per exchange at %d rows: without the index %.0f bytes, with it %.0f bytes\n",
                sideBySide, fileBytesPerRow(plainFile, sideBySide),
                fileBytesPerRow(indexedFile, sideBySide));
    std::filesystem::remove_all(plainFile.parent_path());

    if (rows > sideBySide) {
        const InsertRate rate = insertRows(indexed, mainLoop, sideBySide, rows, start);
        std::printf("filled to %d rows at %.0f /s\n", rows, rate.perSecond);
    }
    {
        // The bodies are indexed by the queue after the inserts: it catches up now.
        const auto began = SteadyClock::now();
        indexed.waitUntilIdle();
        std::printf("bodies indexed %.1f s after the last insert\n",
                    std::chrono::duration<double>(SteadyClock::now() - began).count());
    }
    std::printf("database per exchange at %d rows, with the index: %.0f bytes (%.2f GB)\n", rows,
                fileBytesPerRow(indexedFile, rows),
                static_cast<double>(std::filesystem::file_size(indexedFile)) / 1e9);

    timeSearches(indexed, mainLoop);
    return 0;
}

namespace {

void timeSearches(DatabaseManager& indexed, RunLoop& mainLoop) {
    printPlan(indexed, "host:service-42");
    printSearch("free text, rare word \"orders-zebra\"",
                timeSearch(indexed, mainLoop, "orders-zebra", false, kLimit), 50);
    printSearch("free text with bodies \"quetzalcoatl\"",
                timeSearch(indexed, mainLoop, "quetzalcoatl", true, kLimit), 150);
    printSearch("filter host:service-42", timeSearch(indexed, mainLoop, "host:service-42", false, kLimit),
                20);
    printSearch("free text, common \"items\" (info)", timeSearch(indexed, mainLoop, "items", false, kLimit),
                0);
    printSearch("host:service-42 zebra (info)",
                timeSearch(indexed, mainLoop, "host:service-42 zebra", false, kLimit), 0);
    printSearch("empty query, newest 10000 (info)", timeSearch(indexed, mainLoop, "", false, 10'000), 0);
    printSearch("two characters \"ze\", scanned (info)", timeSearch(indexed, mainLoop, "ze", false, kLimit),
                0);
    printSearch("host:service-4 (11 hosts) (info)",
                timeSearch(indexed, mainLoop, "host:service-4", false, kLimit), 0);
}

}  // namespace
