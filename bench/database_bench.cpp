// Traffic database throughput: inserts through the real database queue, then the three kinds of
// search over 100,000 stored rows. Prints each figure beside its goal.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/resource.h>

#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"

namespace {

using namespace morvalen;
using Milliseconds = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
constexpr int kHosts = 100;
constexpr int kSearchLimit = 10'000;
// Odd, so that the sorted times have a true middle: of 7 runs, the one at index 3.
constexpr int kSearchRuns = 7;
// Applies to each wait by itself: once for all the inserts together, then afresh for every search
// run.
constexpr std::chrono::minutes kWaitLimit{5};

// CPU time of the whole process (every thread), to tell own cost from waiting on a busy machine.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Joins the seconds and microseconds parts: 2 s and 500,000 µs give 2500 ms.
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Owns a fresh directory under the system's temporary folder and deletes it with everything in it
// on destruction.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = std::filesystem::temp_directory_path() / "morvalen-bench-XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer, and
        // path_ can be set only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
    }
    ~ScratchDirectory() {
        // With an error code, a failed removal doesn't throw, which inside a destructor would end
        // the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same directory a second time, perhaps while the other is still using
    // it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Every 100th row goes to /v1/checkout, so free text "checkout" and host:service-42 each match
// 1% of the rows and have to scan the whole table.
Transaction sampleTransaction(int index, TimePoint start) {
    // Index 142 gives service-42 and /v1/items/142; index 107 gives service-7 and
    // /v1/checkout/107.
    const std::string host = "service-" + std::to_string(index % kHosts) + ".example.com";
    const std::string path =
        (index % 100 == 7 ? "/v1/checkout/" : "/v1/items/") + std::to_string(index);
    Transaction::Fields fields;
    // One millisecond apart, so no two rows share a timestamp and 100,000 rows span about 100
    // seconds.
    fields.timestamp = start + std::chrono::milliseconds(index);
    fields.method = index % 3 == 0 ? "POST" : "GET";
    fields.url = "https://" + host + path + "?page=2";
    fields.host = host;
    fields.path = path;
    fields.statusCode = index % 10 == 0 ? 404 : 200;
    fields.duration = 0.042;
    fields.requestHeaders = {{"Accept", "application/json"},
                             {"Host", host},
                             {"User-Agent", "bench/1.0"}};
    fields.responseHeaders = {{"Content-Type", "application/json; charset=utf-8"},
                              {"Content-Length", "1024"}};
    // One repeated letter, so "checkout" never occurs in a body and the search with bodies gains
    // no rows from them.
    fields.requestBody = std::string(1024, 'q');
    fields.responseBody = std::string(1024, 'r');
    fields.protocolType = ProtocolType::rest;
    return Transaction(std::move(fields));
}

struct InsertFigure {
    double perSecond;
    double cpuPerSecond;  // the rate if the process had had a core to itself
};

InsertFigure insertRate(DatabaseManager& database, RunLoop& mainLoop) {
    const TimePoint start = now();
    // Built before either clock starts, so that making the rows isn't measured; the bodies alone
    // hold about 195 MiB.
    std::vector<Transaction> transactions;
    transactions.reserve(kRows);
    for (int i = 0; i < kRows; ++i) transactions.push_back(sampleTransaction(i, start));

    // A plain int without a lock: the completions have to run on this thread, while runUntil turns
    // the loop.
    int completed = 0;
    const double cpuBefore = processCpuMs();
    const auto began = SteadyClock::now();
    for (auto& transaction : transactions) {
        database.insertTransaction(std::move(transaction), [&completed] { ++completed; });
    }
    if (!mainLoop.runUntil([&] { return completed == kRows; }, kWaitLimit)) {
        std::fprintf(stderr, "inserts did not finish\n");
        // Ends the process instead of returning, as completions still pending refer to locals of
        // this function.
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
    const double cpuSeconds = (processCpuMs() - cpuBefore) / 1000.0;
    // 100,000 rows in 4 s using 2 s of CPU give 25,000 and 50,000 per second. With several threads
    // busy at once, CPU time can exceed elapsed time, and the second rate is then the lower one.
    return {kRows / seconds, kRows / cpuSeconds};
}

struct SearchFigure {
    double medianMs;
    double bestMs;
    double cpuMs;  // per search, mean
    std::size_t rows;
};

SearchFigure timeSearch(DatabaseManager& database, RunLoop& mainLoop, const std::string& query,
                        bool includeBody) {
    std::vector<double> times;
    std::size_t rows = 0;
    const double cpuBefore = processCpuMs();
    for (int run = 0; run < kSearchRuns; ++run) {
        // Empty until the callback has run, which tells a search that found nothing from one that
        // hasn't finished.
        std::optional<std::vector<Transaction>> found;
        const auto began = SteadyClock::now();
        database.search(query, includeBody, true, kSearchLimit,
                        [&found](std::vector<Transaction> result) { found = std::move(result); });
        if (!mainLoop.runUntil([&] { return found.has_value(); }, kWaitLimit)) {
            std::fprintf(stderr, "search did not finish\n");
            std::exit(1);
        }
        times.push_back(Milliseconds(SteadyClock::now() - began).count());
        rows = found->size();
    }
    // The total over all the runs divided by their number, so unlike the median it also carries
    // the slow ones.
    const double cpuMs = (processCpuMs() - cpuBefore) / kSearchRuns;
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), cpuMs, rows};
}

// Only the median is held against the goal; SLOW is just printed and leaves the exit status at 0.
void printSearch(const char* label, const SearchFigure& figure, double goalMs) {
    std::printf("%-30s %7.1f ms median %7.1f ms best %7.1f ms cpu %6zu rows  "
                "goal <= %4.0f ms  %s\n",
                label, figure.medianMs, figure.bestMs, figure.cpuMs, figure.rows, goalMs,
                figure.medianMs <= goalMs ? "ok" : "SLOW");
}

}  // namespace

int main() {
    // Declared first so that it is destroyed last: the database goes before the loop it was given
    // and before the directory holding its file.
    ScratchDirectory directory;
    RunLoop mainLoop;
    DatabaseManager database(directory.path() / ".morvalen-proxy" / "transactions.db", mainLoop);

    // Has to come before the searches, which read the rows stored here.
    const auto inserts = insertRate(database, mainLoop);
    std::printf("%-30s %7.0f /s (%.0f /s per cpu second; %d rows, 2 x 1 KiB bodies)  "
                "goal >= 20000 /s  %s\n",
                "insert through the queue", inserts.perSecond, inserts.cpuPerSecond, kRows,
                inserts.perSecond >= 20000 ? "ok" : "SLOW");

    // Matches all the rows, so the limit cuts the result to 10,000; the searches for 1% of the
    // rows stay below it.
    printSearch("empty query, limit 10000", timeSearch(database, mainLoop, "", false), 60);
    printSearch("free text \"checkout\"", timeSearch(database, mainLoop, "checkout", false), 120);
    printSearch("filter host:service-42", timeSearch(database, mainLoop, "host:service-42", false),
                120);
    printSearch("free text with bodies (info)", timeSearch(database, mainLoop, "checkout", true),
                1000);
    return 0;
}
