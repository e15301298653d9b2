// The longest time the main thread is held while the session saves its history of 1,000
// exchanges with 1 MiB bodies: a 1 ms probe timer runs on the main queue through the session's
// 30-second save, and the largest gap between two probes is the stall. For comparison, the same
// save done in place.
#include <algorithm>
#include <chrono>
#include <cstdio>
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

using SteadyClock = std::chrono::steady_clock;

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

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
        DatabaseManager database(dir / "data" / "transactions.db", loop);
        const auto created = SteadyClock::now();
        SessionManager session(loop, database, persistence);  // its save timer starts now
        const std::string body(1024 * 1024, 'x');
        std::vector<Transaction> added;
        for (int i = 0; i < count; ++i) {
            added.push_back(bench::apiTransaction(i, "", body));
            session.addTransaction(added.back());
        }
        session.flushPendingTransactions();
        database.waitUntilIdle();
        loop.drain();

        double longestGap = 0;
        double longestGapAt = 0;
        int gapsOver5ms = 0;
        SteadyClock::time_point last = SteadyClock::now();
        const auto probe = loop.scheduleRepeating(std::chrono::milliseconds(1), [&] {
            const auto tick = SteadyClock::now();
            const double gap = millisecondsBetween(last, tick);
            if (gap > 5) ++gapsOver5ms;
            if (gap > longestGap) {
                longestGap = gap;
                longestGapAt = millisecondsBetween(created, tick) / 1000;
            }
            last = tick;
        });
        // Through the first 30-second save, until its write has finished on the history queue.
        const bool written = loop.runUntil(
            [&] { return std::filesystem::exists(persistence.historyFile()); }, std::chrono::minutes(3));
        const double writtenAt = millisecondsBetween(created, SteadyClock::now()) / 1000;
        std::printf("history of %d exchanges with 1 MiB bodies %s %.1f s after the session started\n",
                    count, written ? "written" : "NOT written by", writtenAt);
        std::printf("main thread, 1 ms probe: longest gap %.2f ms (at %.1f s), %d gaps over 5 ms\n",
                    longestGap, longestGapAt, gapsOver5ms);

        const auto start = SteadyClock::now();
        persistence.saveTransactions(added);
        std::printf("the same save in place: %.0f ms\n", millisecondsBetween(start, SteadyClock::now()));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
