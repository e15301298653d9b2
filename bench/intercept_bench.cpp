// The intercept drawer and the alerts panel under load, on Qt's offscreen platform:
//  - 1,000 paused requests in the drawer: how long "Forward All" takes until every callback ran
//    and the drawer is gone, and how long a task posted to the event loop waits meanwhile;
//  - 10,000 alerts in the panel: a severity filter change until the list is painted again, and
//    scrolling the list a page at a time.
//   bench_intercept [PAUSED] [ALERTS]   (defaults 1000 and 10000)
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchDesktop.h"
#include "app/window/DesktopApp.h"
#include "app/common/QtMainQueue.h"
#include "core/Core.h"

namespace {

using namespace morvalen;
using SteadyClock = std::chrono::steady_clock;

// Runs this thread's event loop until the condition holds, since the results waited for here can
// depend on tasks that loop delivers. The condition is tested before the deadline, so one met by
// the last batch of events still returns true; false means the time ran out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, static_cast<int>(deadline.remainingTime()));
    }
    return true;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Asks the event loop every 5 ms to run a task and records how long each waited.
class LoopProbe {
public:
    // The thread starts inside the initialiser list and uses the other members at once. Members
    // are initialised in the order of their declaration, so asker_ has to stay the last one
    // declared.
    explicit LoopProbe(MainQueue& queue) : queue_(queue), asker_([this] { run(); }) {}
    ~LoopProbe() { stop(); }
    // May be called twice: main stops the probe before reading it, and the destructor calls this
    // again, when joinable() is already false. Without the join, destroying a running std::thread
    // would end the program. Tasks already posted are not withdrawn and may still run later.
    void stop() {
        running_ = false;
        if (asker_.joinable()) asker_.join();
    }
    // Returns a copy made under the lock, because a posted task may still add to the list. Tasks
    // that have not run yet are missing from it.
    std::vector<double> waits() {
        std::lock_guard lock(*waitsLock_);
        return *waits_;
    }

private:
    void run() {
        while (running_) {
            const auto posted = SteadyClock::now();
            // The task holds shared pointers to the list and its lock rather than the probe
            // itself, so one that runs after the probe is gone still has a list to write to. The
            // wait covers everything that ran before it: if the loop is held for 40 ms, about
            // eight tasks pile up, and the oldest records close to 40 ms.
            queue_.post([waits = waits_, lock = waitsLock_, posted] {
                std::lock_guard guard(*lock);
                waits->push_back(millisecondsSince(posted));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing, not synchronisation
        }
    }

    // Used from the asking thread, so the queue must outlive it.
    MainQueue& queue_;
    // Atomic because stop() writes it on one thread while the asking thread reads it. That thread
    // notices the change after its current sleep, so stop() can take about 5 ms.
    std::atomic<bool> running_{true};
    std::shared_ptr<std::vector<double>> waits_ = std::make_shared<std::vector<double>>();
    std::shared_ptr<std::mutex> waitsLock_ = std::make_shared<std::mutex>();
    std::thread asker_;
};

}  // namespace

// Measures the drawer first and the alerts second in the same window. The exit status is 1 when
// forwarding takes over 1,000 ms or the slowest filter change over 50 ms, so a script can check
// the targets; the other figures are only printed.
int main(int argc, char** argv) {
    const int pausedCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int alertCount = argc > 2 ? std::atoi(argv[2]) : 10000;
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
        window.resize(1200, 900);
        SessionManager& session = core->session();

        // 1. Paused requests, as the capture engine registers them (from another thread).
        std::atomic<int> resumed{0};
        const auto pauseStart = SteadyClock::now();
        std::thread capture([&] {
            for (int i = 0; i < pausedCount; ++i) {
                session.interceptRequest("GET", "https://api.example.com/items/" + std::to_string(i),
                                         {{"Accept", "application/json"}, {"User-Agent", "bench"}}, {},
                                         [&resumed](ModifiedRequest) { ++resumed; });
            }
        });
        // This holds the event loop until all requests are registered, so interceptRequest must
        // not wait for the main thread. Only then does waitUntil run the loop until the session
        // lists them all.
        capture.join();
        if (!waitUntil([&] { return session.pausedRequests.get().size() == static_cast<std::size_t>(pausedCount); },
                       60000)) {
            std::fprintf(stderr, "the items did not all pause\n");
            return 1;
        }
        // repaint() paints at once, where update() would only schedule it, so the time printed
        // next includes the painting.
        window.repaint();
        std::printf("%d requests paused and listed in the drawer: %.0f ms (list mode: %s)\n", pausedCount,
                    millisecondsSince(pauseStart), window.interceptDrawer().isListMode() ? "yes" : "no");

        // Started just before the click and stopped right after the repaint, so that the waits
        // cover only the forwarding.
        LoopProbe probe(queue);
        const auto forwardStart = SteadyClock::now();
        window.interceptDrawer().forwardAllButton().click();
        // Waits for both effects: every callback has run and the session's list is empty. The
        // result needs no check, because a timeout leaves forwardMs at 60,000 or more, which fails
        // the target below.
        waitUntil([&] { return resumed.load() == pausedCount && session.pausedRequests.get().empty(); }, 60000);
        window.repaint();
        const double forwardMs = millisecondsSince(forwardStart);
        probe.stop();
        const auto waits = probe.waits();
        std::printf("Forward All of %d paused requests: %.0f ms until every item was resumed and the drawer "
                    "repainted; target within 1,000 ms\n",
                    pausedCount, forwardMs);
        std::printf("  meanwhile a task posted every 5 ms waited p50 %.2f ms, p99 %.2f ms, worst %.2f ms "
                    "(%zu tasks)\n",
                    percentile(waits, 0.5), percentile(waits, 0.99),
                    waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()), waits.size());
        if (forwardMs > 1000) status = 1;

        // 2. Alerts.
        const AlertSeverity severities[] = {AlertSeverity::critical, AlertSeverity::high, AlertSeverity::medium,
                                            AlertSeverity::low, AlertSeverity::medium};
        const auto alertStart = SteadyClock::now();
        for (int i = 0; i < alertCount; ++i) {
            SecurityAlert alert;
            // Five entries with medium twice: 10,000 alerts give 4,000 medium and 2,000 each of
            // critical, high and low. The 5 must match the length of the array.
            alert.severity = severities[i % 5];
            alert.type = ThreatType::credentialLeak;
            alert.message = "AWS Access Key detected in traffic #" + std::to_string(i);
            alert.details = "Matched pattern: AKIAQWERTYUI...";
            // Spreads the alerts over 50 hosts, 200 for each with 10,000 alerts, while the number
            // in the message keeps every alert different.
            alert.url = "https://upload" + std::to_string(i % 50) + ".example.com/put";
            session.handleSecurityAlert(std::move(alert));
        }
        waitUntil([&] { return session.securityAlerts.get().size() == static_cast<std::size_t>(alertCount); }, 120000);
        std::printf("%d alerts handled and listed: %.0f ms\n", alertCount, millisecondsSince(alertStart));
        window.toolbar().securityPill().clicked();
        app::SecurityAlertsPanel& panel = window.alertsPanel();
        window.repaint();

        std::vector<double> filterMs;
        for (const auto severity : {AlertSeverity::medium, AlertSeverity::medium, AlertSeverity::critical,
                                    AlertSeverity::critical, AlertSeverity::low, AlertSeverity::low}) {
            const auto start = SteadyClock::now();
            // The timing runs from the click to the end of the forced paint. The loop makes six
            // such changes, so the median printed below is the third smallest.
            panel.badge(severity).click();
            panel.repaint();
            filterMs.push_back(millisecondsSince(start));
        }
        std::printf("severity filter change over %d alerts, until the panel is painted: median %.2f ms, worst "
                    "%.2f ms; target within 50 ms\n",
                    alertCount, percentile(filterMs, 0.5), *std::max_element(filterMs.begin(), filterMs.end()));
        if (*std::max_element(filterMs.begin(), filterMs.end()) > 50) status = 1;

        QScrollBar& scroll = *panel.listView().verticalScrollBar();
        std::vector<double> scrollMs;
        // Ends at the bottom of the list or after 200 pages. The scroll bar limits setValue to its
        // maximum, so the last step may be shorter than a page. A list that fits without scrolling
        // gives no steps, which is why the worst value below is guarded against an empty list.
        for (int step = 0; step < 200 && scroll.value() < scroll.maximum(); ++step) {
            const auto start = SteadyClock::now();
            scroll.setValue(scroll.value() + scroll.pageStep());
            // A scroll area draws its content in its viewport, so that is the widget to repaint.
            panel.listView().viewport()->repaint();
            scrollMs.push_back(millisecondsSince(start));
        }
        std::printf("scrolling the full list a page at a time: %zu pages, median %.2f ms, worst %.2f ms per page\n",
                    scrollMs.size(), percentile(scrollMs, 0.5),
                    scrollMs.empty() ? 0.0 : *std::max_element(scrollMs.begin(), scrollMs.end()));
    }
    // The block above has ended, so the window built on the core is already gone when the core
    // shuts down. The folder is removed last, after its user.
    core->shutdown();
    std::filesystem::remove_all(folder);
    return status;
}
