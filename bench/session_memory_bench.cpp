// Memory held by a session with 100,000 captured transactions of 1 KiB bodies, published and
// stored through the real database queue, and the main thread's time to publish each batch of
// 1,000 (what the 0.1-second tick costs when 10,000 exchanges a second arrive).
//
// Resident memory is given as glibc leaves it and after malloc_trim: the freed exchanges leave
// holes in the heap under the ones still held, which glibc keeps until it is asked to hand them
// back (the proxy asks when its last client connection closes).
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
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

// Resident memory, in KiB, from /proc/self/status: "VmRSS" (all), "RssAnon" (the heap and other
// private memory) or "RssFile" (mapped files: here the traffic database, which SQLite maps).
long residentKiB(const std::string& field = "VmRSS") {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// This thread's CPU time: on shared cores the wall time of a step includes other processes'.
double threadCpuMilliseconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double mebibytes(long kibibytes) { return static_cast<double>(kibibytes) / 1024; }

}  // namespace

int main() {
    using namespace morvalen;
    constexpr int count = 100000;
    constexpr int batch = 1000;
    char pattern[] = "/tmp/morvalen-session-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    {
        RunLoop loop;
        SettingsStore settings(dir / "settings.json");
        CredentialStore credentials(CredentialStore::Backend::memoryOnly);
        PersistenceManager persistence(dir / "data", settings, credentials);
        DatabaseManager database(dir / "data" / "transactions.db", loop);
        SessionManager session(loop, database, persistence);
        const std::string body(1024, 'x');
        const long before = residentKiB();
        const long anonymousBefore = residentKiB("RssAnon");
        const long fileBefore = residentKiB("RssFile");
        std::vector<double> publishMilliseconds;
        std::vector<double> publishCpuMilliseconds;  // the main thread's own
        for (int i = 0; i < count; ++i) {
            session.addTransaction(bench::apiTransaction(i, body, body));
            if (i % batch == batch - 1) {
                const auto start = std::chrono::steady_clock::now();
                const double cpuStart = threadCpuMilliseconds();
                session.flushPendingTransactions();
                publishMilliseconds.push_back(std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
                publishCpuMilliseconds.push_back(threadCpuMilliseconds() - cpuStart);
                // Captured at the pace the database stores them, as over a session: a backlog of
                // tens of thousands queued for insert would be measured instead of the session.
                database.waitUntilIdle();
            }
        }
        session.flushPendingTransactions();
        database.waitUntilIdle();
        loop.drain();
        const long after = residentKiB();
        std::printf("session transactions: %zu\n", session.transactions.get().size());
        std::sort(publishMilliseconds.begin(), publishMilliseconds.end());
        std::sort(publishCpuMilliseconds.begin(), publishCpuMilliseconds.end());
        const auto percentile = [](const std::vector<double>& sorted, std::size_t p) {
            return sorted[(sorted.size() - 1) * p / 100];
        };
        std::printf("publishing a batch of %d (%zu batches): median %.2f ms, 90th percentile %.2f ms, "
                    "slowest %.2f ms; main-thread CPU median %.2f ms, slowest %.2f ms\n",
                    batch, publishMilliseconds.size(), percentile(publishMilliseconds, 50),
                    percentile(publishMilliseconds, 90), publishMilliseconds.back(),
                    percentile(publishCpuMilliseconds, 50), publishCpuMilliseconds.back());
        std::printf("resident memory: %.1f MiB before, %.1f MiB after (+%.1f MiB, %.2f KiB per transaction)\n",
                    mebibytes(before), mebibytes(after), mebibytes(after - before),
                    static_cast<double>(after - before) / count);
        std::printf("  of which private (heap): +%.1f MiB; mapped files (the database): +%.1f MiB\n",
                    mebibytes(residentKiB("RssAnon") - anonymousBefore),
                    mebibytes(residentKiB("RssFile") - fileBefore));
        malloc_trim(0);
        const long trimmed = residentKiB();
        std::printf("after malloc_trim: %.1f MiB (+%.1f MiB, %.2f KiB per transaction; private +%.1f MiB)\n",
                    mebibytes(trimmed), mebibytes(trimmed - before),
                    static_cast<double>(trimmed - before) / count,
                    mebibytes(residentKiB("RssAnon") - anonymousBefore));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
