// The desktop program with a large session: resident memory with 100,000 captured exchanges,
// the time a search refresh of the list takes, and how quickly the event loop answers while
// 1,000 exchanges a second arrive.
//   bench_desktop [EXCHANGES]   (default 100000; runs on Qt's offscreen platform)
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchTransactions.h"
#include "app/window/DesktopApp.h"
#include "app/common/QtMainQueue.h"
#include "BenchDesktop.h"
#include "core/Core.h"
#include "platform/HeapTuning.h"
#include "support/QtEventLoop.h"

namespace {

using namespace morvalen;
using SteadyClock = std::chrono::steady_clock;

// A line of /proc/self/status in MiB ("VmRSS", "RssAnon", "RssFile").
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0;
}

double residentMiB() { return statusMiB("VmRSS"); }

// The database file is mapped (SQLite's mmap_size): a scan of the whole table shows up as
// resident file pages, which the system drops as it needs; the heap is what the program keeps.
void printResident(const char* when) {
    std::printf("resident %s: %.1f MiB (heap and other private memory %.1f MiB, mapped files "
                "%.1f MiB)\n",
                when, residentMiB(), statusMiB("RssAnon"), statusMiB("RssFile"));
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    tuneHeapForRecording();  // as the desktop program does
    const int exchanges = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string folder = bench::makeBenchHome();
    QApplication application(argc, argv);

    app::QtMainQueue queue;
    auto core = bench::openBenchCore(queue, folder);
    if (!core) return 1;
    int status = 0;
    {
        app::DesktopApp desktop(*core, false);
        desktop.launch();
        app::MainWindow& window = desktop.window();
        test::runEventsUntil([] { return false; }, 200);
        const double emptyMiB = residentMiB();

        const std::string body(1024, 'x');
        std::size_t published = 0;
        const auto counter = core->session().transactionsPublished.connect(
            [&](const std::vector<Transaction>& batch) { published += batch.size(); });
        // Captured at the pace the database stores them, as live traffic is: a backlog of
        // 100,000 inserts would measure the queue, not the session.
        for (int i = 0; i < exchanges; ++i) {
            core->session().addTransaction(bench::apiTransaction(i, body, body));
            if (i % 1000 == 999) {
                core->session().flushPendingTransactions();
                core->database().waitUntilIdle();
                QCoreApplication::processEvents();
            }
        }
        test::runEventsUntil([&] { return published >= static_cast<std::size_t>(exchanges); }, 600000);
        core->database().waitUntilIdle();
        test::runEventsUntil([] { return false; }, 500);
        const double fullMiB = residentMiB();
        std::printf("session of %d exchanges with 1 KiB bodies: resident %.1f MiB (empty window "
                    "%.1f MiB, +%.1f MiB); target at most 200 MiB\n",
                    exchanges, fullMiB, emptyMiB, fullMiB - emptyMiB);
        printResident("with the session full");

        // Search refresh: from the request to the rows shown in the list.
        std::vector<double> refreshMs;
        for (const char* query : {"", "host:api", "items/99", "method:POST status:200", ""}) {
            int results = 0;
            const auto connection = QObject::connect(&window.search(), &app::TrafficSearch::resultsReady,
                                                     [&] { ++results; });
            const auto start = SteadyClock::now();
            window.search().searchNow(QString::fromUtf8(query));
            test::runEventsUntil([&] { return results > 0; }, 60000);
            window.repaint();
            refreshMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
            std::printf("  \"%s\": %.1f ms, %d rows\n", query, refreshMs.back(),
                        window.trafficPane().model().rowCount());
            QObject::disconnect(connection);
        }
        printResident("after the searches");
        std::printf("search refresh (query to rows painted, %d rows at most): median %.1f ms, "
                    "worst %.1f ms; target at most 100 ms\n",
                    app::TrafficSearch::resultLimit, percentile(refreshMs, 0.5),
                    *std::max_element(refreshMs.begin(), refreshMs.end()));
        window.search().searchNow({});

        // Arrivals at 1,000 a second for 10 s from a capture thread, while the main thread is
        // asked every 10 ms to run a task: how long each waits.
        std::atomic<bool> arriving{true};
        std::thread capture([&] {
            const auto start = SteadyClock::now();
            for (int i = 0; i < 10000; ++i) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
                core->session().addTransaction(bench::apiTransaction(exchanges + i, body, body));
            }
            arriving = false;
        });
        std::vector<double> waitMs;
        std::mutex waitLock;
        std::thread asker([&] {
            while (arriving) {
                const auto posted = SteadyClock::now();
                queue.post([&, posted] {
                    std::lock_guard lock(waitLock);
                    waitMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - posted).count());
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        test::runEventsUntil([&] { return !arriving.load(); }, 60000);
        capture.join();
        asker.join();
        test::runEventsUntil([] { return false; }, 200);
        std::lock_guard lock(waitLock);
        std::printf("event loop while 1,000 exchanges/s arrive for 10 s: a posted task waited "
                    "p50 %.2f ms, p99 %.2f ms, worst %.2f ms (%zu tasks); target p99 within 50 ms\n",
                    percentile(waitMs, 0.5), percentile(waitMs, 0.99),
                    *std::max_element(waitMs.begin(), waitMs.end()), waitMs.size());
        printResident("after the arrivals");
    }
    core->shutdown();
    std::filesystem::remove_all(folder);
    return status;
}
