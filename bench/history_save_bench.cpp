// The longest time the main thread is held while the session saves its history of 1,000
// exchanges with 1 MiB bodies: a 1 ms probe timer runs on the main queue through the session's
// 30-second save, and the largest gap between two probes is the stall; the gaps before the save
// show what the machine alone costs. For comparison, the same save done in place.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTransactions.h"
#include "platform/CredentialStore.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "session/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"

namespace {

using namespace morvalen;
using SteadyClock = std::chrono::steady_clock;

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The main queue the session and the database post to, timing every task it runs on the main
// thread: the longest is what the save itself costs the main thread, apart from the machine.
class TimedMainQueue final : public MainQueue {
public:
    explicit TimedMainQueue(RunLoop& loop) : loop_(loop) {}

    void post(Task task) override { loop_.post(timed(std::move(task))); }
    void postAfter(std::chrono::milliseconds delay, Task task) override {
        loop_.postAfter(delay, timed(std::move(task)));
    }
    std::unique_ptr<TimerHandle> scheduleRepeating(std::chrono::milliseconds interval, Task task) override {
        return loop_.scheduleRepeating(interval, timed(std::move(task)));
    }
    bool isCurrent() const override { return loop_.isCurrent(); }
    void drain() override { loop_.drain(); }

    // From now on, the longest tasks started before `split` and from then on are kept apart.
    void measureAround(SteadyClock::time_point split) {
        split_ = split;
        longestBefore_ = 0;
        longestFrom_ = 0;
    }
    // In milliseconds.
    double longestTaskBefore() const { return longestBefore_; }
    double longestTaskFrom() const { return longestFrom_; }

private:
    Task timed(Task task) {
        return [this, task = std::move(task)] {
            const auto start = SteadyClock::now();
            task();
            double& longest = start < split_ ? longestBefore_ : longestFrom_;
            longest = std::max(longest, millisecondsBetween(start, SteadyClock::now()));
        };
    }

    RunLoop& loop_;
    // Main thread only.
    SteadyClock::time_point split_ = SteadyClock::time_point::max();
    double longestBefore_ = 0;
    double longestFrom_ = 0;
};

// The gaps between two ticks of the probe. On two shared cores of a virtual machine, other
// processes and the host take the CPU from the main thread for tens of milliseconds, save or
// not: the gaps before the save show it.
struct GapStats {
    double longest = 0;
    double longestAt = 0;  // seconds after the session started
    int over5ms = 0;
    int ticks = 0;

    void add(double gap, double at) {
        ++ticks;
        if (gap > 5) ++over5ms;
        if (gap > longest) {
            longest = gap;
            longestAt = at;
        }
    }
    void print(const char* phase, double longestTask) const {
        std::printf("main thread, %s: longest gap between 1 ms probes %.2f ms (at %.1f s), %d of %d "
                    "over 5 ms; longest task of the session %.3f ms\n",
                    phase, longest, longestAt, over5ms, ticks, longestTask);
    }
};

}  // namespace

int main() {
    using namespace morvalen;
    constexpr int count = 1000;
    char pattern[] = "/tmp/morvalen-history-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    {
        RunLoop loop;
        SettingsStore settings(dir / "settings.json");
        CredentialStore credentials(CredentialStore::Backend::memoryOnly);
        PersistenceManager persistence(dir / "data", settings, credentials);
        TimedMainQueue mainQueue(loop);
        DatabaseManager database(dir / "data" / "transactions.db", mainQueue);
        const auto created = SteadyClock::now();
        SessionManager session(mainQueue, database, persistence);  // its save timer starts now
        const std::string body(1024 * 1024, 'x');
        std::vector<Transaction> added;
        for (int i = 0; i < count; ++i) {
            added.push_back(bench::apiTransaction(i, "", body));
            session.addTransaction(added.back());
        }
        session.flushPendingTransactions();
        database.waitUntilIdle();
        loop.drain();

        const auto saveTick = created + std::chrono::seconds(30);
        GapStats beforeSave;
        GapStats duringSave;
        SteadyClock::time_point last = SteadyClock::now();
        mainQueue.measureAround(saveTick);
        const auto probe = loop.scheduleRepeating(std::chrono::milliseconds(1), [&] {
            const auto tick = SteadyClock::now();
            (tick < saveTick ? beforeSave : duringSave)
                .add(millisecondsBetween(last, tick), millisecondsBetween(created, tick) / 1000);
            last = tick;
        });
        // Through the first 30-second save, until its write has finished on the history queue.
        const bool written = loop.runUntil(
            [&] { return std::filesystem::exists(persistence.historyFile()); }, std::chrono::minutes(3));
        const double writtenAt = millisecondsBetween(created, SteadyClock::now()) / 1000;
        std::printf("history of %d exchanges with 1 MiB bodies %s %.1f s after the session started\n",
                    count, written ? "written" : "NOT written by", writtenAt);
        beforeSave.print("before the save", mainQueue.longestTaskBefore());
        duringSave.print("from the save until written", mainQueue.longestTaskFrom());

        const auto start = SteadyClock::now();
        persistence.saveTransactions(added);
        std::printf("the same save in place: %.0f ms\n", millisecondsBetween(start, SteadyClock::now()));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
