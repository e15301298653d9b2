// Memory held by a session with 100,000 captured transactions of 1 KiB bodies, published and
// stored through the real database queue, and the main thread's time to publish each batch of
// 1,000 (what the 0.1-second tick costs when 10,000 exchanges a second arrive).
#include <algorithm>
#include <chrono>
#include <cstdio>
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

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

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
        std::vector<double> publishMilliseconds;
        for (int i = 0; i < count; ++i) {
            session.addTransaction(bench::apiTransaction(i, body, body));
            if (i % batch == batch - 1) {
                const auto start = std::chrono::steady_clock::now();
                session.flushPendingTransactions();
                publishMilliseconds.push_back(std::chrono::duration<double, std::milli>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
            }
        }
        session.flushPendingTransactions();
        database.waitUntilIdle();
        loop.drain();
        const long after = residentKiB();
        std::printf("session transactions: %zu\n", session.transactions.get().size());
        std::sort(publishMilliseconds.begin(), publishMilliseconds.end());
        std::printf("publishing a batch of %d: median %.2f ms, slowest %.2f ms (%zu batches)\n", batch,
                    publishMilliseconds[publishMilliseconds.size() / 2], publishMilliseconds.back(),
                    publishMilliseconds.size());
        std::printf("resident memory: %.1f MiB before, %.1f MiB after (+%.1f MiB, %.2f KiB per transaction)\n",
                    static_cast<double>(before) / 1024, static_cast<double>(after) / 1024,
                    static_cast<double>(after - before) / 1024,
                    static_cast<double>(after - before) / count);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
