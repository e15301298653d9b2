// Retention under load: a file holding OLD exchanges (default 100,000, 1 KiB bodies of words,
// indexed) past the 30-day limit is pruned while 1,000 new exchanges a second arrive. Each
// insert is timed from its call to its completion (committed, then reported on the main loop),
// first for a few seconds without retention, then while the pass runs.
//   bench_retention [OLD]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "BenchTransactions.h"
#include "WordBodies.h"
#include "platform/RunLoop.h"
#include "storage/DatabaseManager.h"
#include "storage/TrafficRetention.h"

namespace {

using namespace morvalen;
using SteadyClock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;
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

Transaction wordTransaction(int index, TimePoint timestamp, bench::BodyWriter& bodies) {
    Transaction transaction = bench::apiTransaction(index, bodies.body(index, nullptr),
                                                    bodies.body(index, nullptr));
    Transaction::Fields fields = transaction.fields();
    fields.timestamp = timestamp;
    return Transaction(std::move(fields));
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Inserts at 1,000 a second from a capture thread until `arriving` is cleared; each completion
// adds its delay in milliseconds.
class Arrivals {
public:
    Arrivals(DatabaseManager& database, int firstIndex) : database_(database), next_(firstIndex) {}
    ~Arrivals() { stop(); }
    Arrivals(const Arrivals&) = delete;
    Arrivals& operator=(const Arrivals&) = delete;

    void start() {
        arriving_ = true;
        thread_ = std::thread([this] {
            bench::BodyWriter bodies;
            const auto began = SteadyClock::now();
            for (int i = 0; arriving_; ++i) {
                std::this_thread::sleep_until(began + std::chrono::milliseconds(i));
                const auto queued = SteadyClock::now();
                database_.insertTransaction(wordTransaction(next_++, now(), bodies), [this, queued] {
                    std::lock_guard lock(mutex_);
                    delays_.push_back(Milliseconds(SteadyClock::now() - queued).count());
                });
            }
        });
    }
    void stop() {
        arriving_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<double> takeDelays() {
        std::lock_guard lock(mutex_);
        return std::exchange(delays_, {});
    }

private:
    DatabaseManager& database_;
    int next_;
    std::atomic<bool> arriving_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<double> delays_;
};

void printDelays(const char* label, const std::vector<double>& delays) {
    std::printf("%-40s %zu inserts: p50 %.1f ms, p99 %.1f ms, worst %.1f ms\n", label, delays.size(),
                percentile(delays, 0.5), percentile(delays, 0.99),
                delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines as they come, also into a file
    const int old = argc > 1 ? std::atoi(argv[1]) : 100'000;
    ScratchDirectory directory;
    RunLoop mainLoop;
    DatabaseManager database(directory.path() / "transactions.db", mainLoop);

    {
        bench::BodyWriter bodies;
        const TimePoint longAgo = now() - std::chrono::hours(24 * 40);
        const auto began = SteadyClock::now();
        int completed = 0;
        for (int i = 0; i < old; ++i) {
            database.insertTransaction(wordTransaction(i, longAgo + std::chrono::milliseconds(i), bodies),
                                       [&completed] { ++completed; });
            if (i % 20'000 == 19'999) mainLoop.runUntil([&] { return completed == i + 1; }, kWaitLimit);
        }
        mainLoop.runUntil([&] { return completed == old; }, kWaitLimit);
        database.waitUntilIdle();  // and their bodies indexed
        std::printf("stored %d exchanges 40 days old, bodies indexed, in %.1f s\n", old,
                    std::chrono::duration<double>(SteadyClock::now() - began).count());
    }

    Arrivals arrivals(database, old);
    arrivals.start();
    mainLoop.runUntil([] { return false; }, std::chrono::seconds(5));
    printDelays("arrivals alone, 5 s:", arrivals.takeDelays());

    TrafficRetention retention(database, mainLoop);
    std::int64_t removed = -1;
    const auto began = SteadyClock::now();
    retention.apply(RetentionPolicy{30, 0}, [&removed](std::int64_t count) { removed = count; });
    mainLoop.runUntil([&] { return removed >= 0; }, kWaitLimit);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
    arrivals.stop();
    mainLoop.runUntil([] { return false; }, std::chrono::milliseconds(500));
    const auto delays = arrivals.takeDelays();
    std::printf("retention removed %lld exchanges in %.1f s while 1,000 exchanges/s arrived\n",
                static_cast<long long>(removed), seconds);
    printDelays("arrivals during retention:", delays);
    const double worst = delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end());
    std::printf("worst insert delay during retention %.1f ms; goal: no insert batch delayed by "
                "more than 100 ms  %s\n",
                worst, worst <= 100 ? "ok" : "MISSED");
    retention.stop();
    database.waitUntilIdle();
    return 0;
}
