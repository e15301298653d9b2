// Memory held by a session with 100,000 captured transactions of 1 KiB bodies, published and
// stored through the real database queue.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
        for (int i = 0; i < count; ++i) {
            session.addTransaction(bench::apiTransaction(i, body, body));
            if (i % 1000 == 999) session.flushPendingTransactions();
        }
        session.flushPendingTransactions();
        database.waitUntilIdle();
        loop.drain();
        const long after = residentKiB();
        std::printf("session transactions: %zu\n", session.transactions.get().size());
        std::printf("resident memory: %.1f MiB before, %.1f MiB after (+%.1f MiB, %.2f KiB per transaction)\n",
                    static_cast<double>(before) / 1024, static_cast<double>(after) / 1024,
                    static_cast<double>(after - before) / 1024,
                    static_cast<double>(after - before) / count);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
