// The inspector with a 10 MiB JSON response: the time from selecting the exchange to the first
// paint of the inspector, the time until the pretty view replaces it, and how long the event
// loop is held meanwhile (a task posted every 5 ms from another thread, and how long it waits).
//   bench_inspector [MiB] [ROUNDS]   (defaults 10 and 5; runs on Qt's offscreen platform)
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchTransactions.h"
#include "app/window/DesktopApp.h"
#include "app/common/QtMainQueue.h"
#include "BenchDesktop.h"
#include "LoopLatency.h"
#include "core/Core.h"
#include "support/QtEventLoop.h"

namespace {

using namespace morvalen;
using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A minified JSON array of records, about `bytes` long.
std::string largeJson(std::size_t bytes) {
    std::string json = "[";
    for (int i = 0; json.size() < bytes; ++i) {
        if (i > 0) json += ',';
        json += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
                R"(","tags":["a","b"],"price":12.50,"active":true})";
    }
    return json + "]";
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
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
        app::TrafficPane& list = window.trafficPane();
        app::InspectorPane& inspector = window.inspector();
        inspector.setPrettyBodies(true);

        const std::string body = largeJson(mebibytes << 20);
        for (int i = 0; i < 2; ++i) core->session().addTransaction(bench::apiTransaction(i, "{}", body));
        core->database().waitUntilIdle();
        if (!test::runEventsUntil([&] { return list.model().rowCount() == 2; }, 60000)) {
            std::fprintf(stderr, "the exchanges were not listed\n");
            return 1;
        }
        std::printf("response body: %zu bytes of minified JSON\n", body.size());

        std::vector<double> firstPaint;
        std::vector<double> prettyArrived;
        std::vector<double> worstWait;
        for (int round = 0; round < rounds; ++round) {
            list.select(std::nullopt);
            QCoreApplication::processEvents();
            // Timed inside the signals, the moment the pane has its content and paints it.
            std::optional<double> paintedMs;
            std::optional<double> prettyMs;
            bench::LoopLatency latency(queue);
            const auto start = SteadyClock::now();
            const auto shown = QObject::connect(&inspector, &app::InspectorPane::contentShown, [&] {
                window.repaint();  // paints now, as the next frame would
                paintedMs = millisecondsSince(start);
            });
            const auto pretty = QObject::connect(&inspector, &app::InspectorPane::prettyBodyShown, [&] {
                window.repaint();
                prettyMs = millisecondsSince(start);
            });
            list.select(list.model().row(round % 2).id);
            const bool arrived = test::runEventsUntil([&] { return prettyMs.has_value(); }, 60000);
            QObject::disconnect(shown);
            QObject::disconnect(pretty);
            if (!arrived || !paintedMs) return 1;
            firstPaint.push_back(*paintedMs);
            prettyArrived.push_back(*prettyMs);
            worstWait.push_back(latency.worstMs());
            std::printf("  round %d: first paint %.1f ms, pretty view %.1f ms, longest wait of a posted "
                        "task %.1f ms\n",
                        round + 1, firstPaint.back(), prettyArrived.back(), worstWait.back());
        }
        // The two parts of the first figure: reading the exchange on the database queue, and
        // building and painting the inspector on the window's thread (bodies as recorded).
        std::vector<double> fetchMs;
        std::vector<double> showMs;
        for (int round = 0; round < rounds; ++round) {
            std::optional<Transaction> fetched;
            const auto start = SteadyClock::now();
            core->database().fetchTransaction(list.model().row(round % 2).id,
                                              [&](std::optional<Transaction> found) { fetched = std::move(found); });
            if (!test::runEventsUntil([&] { return fetched.has_value(); }, 60000)) return 1;
            fetchMs.push_back(millisecondsSince(start));
            inspector.setPrettyBodies(false);
            const auto shown = SteadyClock::now();
            inspector.showTransaction(fetched);
            window.repaint();
            showMs.push_back(millisecondsSince(shown));
            inspector.showTransaction(std::nullopt);
        }
        inspector.setPrettyBodies(true);

        const auto worst = [](const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); };
        const auto median = [](std::vector<double> values) {
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::printf("selection to first paint of the inspector: median %.1f ms, worst %.1f ms; target "
                    "within 100 ms\n",
                    median(firstPaint), worst(firstPaint));
        std::printf("  of which: database fetch median %.1f ms (worst %.1f ms), inspector built and painted "
                    "median %.1f ms (worst %.1f ms)\n",
                    median(fetchMs), worst(fetchMs), median(showMs), worst(showMs));
        std::printf("selection to pretty view: median %.1f ms, worst %.1f ms\n", median(prettyArrived),
                    worst(prettyArrived));
        std::printf("event loop meanwhile: a posted task waited at most %.1f ms (median of rounds %.1f ms)\n",
                    worst(worstWait), median(worstWait));
        if (worst(firstPaint) > 100) status = 1;
    }
    core->shutdown();
    std::filesystem::remove_all(folder);
    return status;
}
