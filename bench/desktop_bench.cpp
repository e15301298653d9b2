// The desktop program with a large session: resident memory with 100,000 captured exchanges,
// the time a search refresh of the list takes, and how quickly the event loop answers while
// 1,000 exchanges a second arrive.
//   bench_desktop [EXCHANGES]   (default 100000; runs on Qt's offscreen platform)
// With a stored database (bench_search_index's kept file, a million exchanges), the window
// opens on a copy of it instead and times search keystrokes to painted rows:
//   bench_desktop --database FILE
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Return in the search field (the search at once, no debounce) to the rows painted, over a
// round of queries, with the Bodies switch as given; a pause between keystrokes, as typing has.
std::vector<double> timeKeystrokes(app::MainWindow& window, bool bodies, int rounds,
                                   std::vector<double>& filled) {
    const std::vector<std::string> queries = {"orders-zebra", "host:service-42", "items/99",
                                              "method:POST status:404", "host:service-7 zebra",
                                              "quetzalcoatl", ""};
    QLineEdit& field = window.toolbar().searchField();
    window.search().setIncludeBodies(bodies);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& query : queries) {
            {
                // Typed text would start its own search once typing pauses.
                const QSignalBlocker quiet(&field);
                field.setText(QString::fromStdString(query));
            }
            test::runEventsUntil([] { return false; }, 300);
            int results = 0;
            const auto connection = QObject::connect(&window.search(), &app::TrafficSearch::resultsReady,
                                                     [&] { ++results; });
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            const auto start = SteadyClock::now();
            QApplication::sendEvent(&field, &press);
            QApplication::sendEvent(&field, &release);
            test::runEventsUntil([&] { return results > 0; }, 60000);
            window.repaint();
            times.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
            QObject::disconnect(connection);
            const int firstRows = window.trafficPane().model().rowCount();
            // The rest of the first 10,000 follows the first screenful.
            test::runEventsUntil([&] { return !window.search().loadingMore(); }, 60000);
            window.repaint();
            filled.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
            if (round == 0) {
                std::printf("  %s\"%s\": %.1f ms, %d rows; all %d rows %.1f ms; %s\n", bodies ? "bodies " : "",
                            query.c_str(), times.back(), firstRows, window.trafficPane().model().rowCount(),
                            filled.back(), window.trafficPane().windowText().toStdString().c_str());
            }
        }
    }
    return times;
}

// The window on a copy of a stored database: keystroke to painted rows, p50 and p95.
int benchStoredDatabase(int argc, char** argv, const std::filesystem::path& database) {
    const std::string folder = bench::makeBenchHome();
    const auto dataFolder = std::filesystem::path(folder) / ".morvalen-proxy";
    std::filesystem::create_directories(dataFolder);
    std::filesystem::permissions(dataFolder, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(database, dataFolder / "transactions.db");
    {
        // Everything stored stays: the copy is measured, not pruned.
        std::ofstream settings(std::filesystem::path(folder) / "settings.json");
        settings << R"({"retention.keepDays":0,"retention.keepGB":0})";
    }
    QApplication application(argc, argv);
    app::QtMainQueue queue;
    auto core = bench::openBenchCore(queue, folder);
    if (!core) return 1;
    {
        app::DesktopApp desktop(*core, false);
        desktop.launch();
        app::MainWindow& window = desktop.window();
        test::runEventsUntil([&] { return window.trafficPane().model().rowCount() > 0; }, 600000);
        core->database().waitUntilIdle();
        test::runEventsUntil([] { return false; }, 500);
        std::printf("window on %s: %d rows listed; %s\n", database.c_str(),
                    window.trafficPane().model().rowCount(),
                    window.trafficPane().windowText().toStdString().c_str());
        std::vector<double> filled;
        std::vector<double> times = timeKeystrokes(window, false, 3, filled);
        const auto withBodies = timeKeystrokes(window, true, 3, filled);
        std::printf("keystroke (Return) to painted rows, %zu searches: p50 %.1f ms, p95 %.1f ms, "
                    "worst %.1f ms; with bodies %zu searches: p50 %.1f ms, p95 %.1f ms, worst %.1f ms; "
                    "target p95 at most 100 ms\n",
                    times.size(), percentile(times, 0.5), percentile(times, 0.95),
                    *std::max_element(times.begin(), times.end()), withBodies.size(),
                    percentile(withBodies, 0.5), percentile(withBodies, 0.95),
                    *std::max_element(withBodies.begin(), withBodies.end()));
        times.insert(times.end(), withBodies.begin(), withBodies.end());
        std::printf("all %zu: p95 %.1f ms (typing adds the %d ms pause before a search starts)\n",
                    times.size(), percentile(times, 0.95), app::TrafficSearch::debounceMilliseconds);
        std::printf("keystroke to the first 10,000 rows painted, %zu searches: p50 %.1f ms, p95 %.1f ms\n",
                    filled.size(), percentile(filled, 0.5), percentile(filled, 0.95));
        window.trafficPane().view().scrollToBottom();
        const auto start = SteadyClock::now();
        test::runEventsUntil([&] { return window.trafficPane().model().rowCount() > app::TrafficSearch::resultLimit; },
                             60000);
        window.repaint();
        std::printf("scroll to the end to the next page painted: %.1f ms (%d rows; %s)\n",
                    std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count(),
                    window.trafficPane().model().rowCount(),
                    window.trafficPane().windowText().toStdString().c_str());
    }
    core->shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tuneHeapForRecording();  // as the desktop program does
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines as they come, also into a file
    if (argc > 2 && std::string(argv[1]) == "--database") {
        return benchStoredDatabase(argc, argv, argv[2]);
    }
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
