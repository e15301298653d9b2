// Bodies that are not text in the inspector, on Qt's offscreen platform:
//  - a large photo (JPEG, 4000 × 3000 by default): the time from selecting the exchange to the
//    first paint of the inspector, the time until the preview replaces "reading…", and how long
//    a task posted to the event loop waits meanwhile (the decode runs on a worker thread); for
//    scale, the time the same decode takes by itself;
//  - a 64 MiB binary download: selection to first paint (the hex dump shows the first 64 KiB),
//    split into the database fetch and building and painting the inspector, and "Save Body As…"
//    writing it, with the event loop's longest wait while it writes.
// Targets: the photo's first paint and the binary's inspector part within 100 ms (medians).
//   bench_binary_body [WIDTH HEIGHT] [ROUNDS]   (defaults 4000 3000 and 5)
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchDesktop.h"
#include "LoopLatency.h"
#include "app/window/DesktopApp.h"
#include "app/common/QtMainQueue.h"
#include "core/Core.h"
#include "support/QtEventLoop.h"

namespace {

using namespace morvalen;
using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A photo-like JPEG: gradients and noise, so it compresses as a photo does.
std::string photoJpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = static_cast<int>(random() % 24);
            line[x] = qRgb((x * 255 / width + noise) & 0xff, (y * 255 / height + noise) & 0xff, (128 + noise) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

Transaction download(int index, std::string body, const char* type) {
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = "GET";
    fields.url = "http://cdn.example.com/files/" + std::to_string(index);
    fields.host = "cdn.example.com";
    fields.path = "/files/" + std::to_string(index);
    fields.statusCode = 200;
    fields.duration = 0.2;
    fields.responseHeaders = {{"Content-Type", type}, {"Content-Length", std::to_string(body.size())}};
    fields.requestBodyWireSize = 0;
    fields.responseBodyWireSize = body.size();
    fields.responseBody = std::move(body);
    return Transaction(std::move(fields));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

}  // namespace

int main(int argc, char** argv) {
    const int width = argc > 2 ? std::atoi(argv[1]) : 4000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 3000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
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

        const std::string jpeg = photoJpeg(width, height);
        std::string binary(std::size_t{64} << 20, '\0');
        std::mt19937 random(5);
        for (char& byte : binary) byte = static_cast<char>(random() & 0xff);
        core->session().addTransaction(download(0, jpeg, "image/jpeg"));
        core->session().addTransaction(download(1, binary, "application/octet-stream"));
        core->database().waitUntilIdle();
        if (!test::runEventsUntil([&] { return list.model().rowCount() == 2; }, 60000)) {
            std::fprintf(stderr, "the exchanges were not listed\n");
            return 1;
        }
        const Uuid binaryId = list.model().row(0).id;
        const Uuid photoId = list.model().row(1).id;
        std::printf("photo: %d × %d JPEG, %zu bytes; binary download: %zu bytes\n", width, height, jpeg.size(),
                    binary.size());

        // The decode by itself, on this thread, for scale.
        std::vector<double> decodeMs;
        for (int round = 0; round < rounds; ++round) {
            const auto start = SteadyClock::now();
            QByteArray bytes = QByteArray::fromRawData(jpeg.data(), static_cast<qsizetype>(jpeg.size()));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            if (QImageReader(&buffer).read().isNull()) return 1;
            decodeMs.push_back(millisecondsSince(start));
        }

        std::vector<double> firstPaint, previewShown, photoWait, binaryPaint, binaryWait;
        for (int round = 0; round < rounds; ++round) {
            list.select(std::nullopt);
            QCoreApplication::processEvents();
            std::optional<double> paintedMs;
            bench::LoopLatency latency(queue);
            const auto start = SteadyClock::now();
            const auto shown = QObject::connect(&inspector, &app::InspectorPane::contentShown, [&] {
                window.repaint();
                paintedMs = millisecondsSince(start);
            });
            list.select(photoId);
            const bool previewed = test::runEventsUntil([&] {
                return inspector.sections() != nullptr && inspector.sections()->responseBody().imagePreview() != nullptr;
            }, 60000);
            QObject::disconnect(shown);
            if (!previewed || !paintedMs) return 1;
            window.repaint();
            previewShown.push_back(millisecondsSince(start));
            firstPaint.push_back(*paintedMs);
            photoWait.push_back(latency.worstMs());
        }
        for (int round = 0; round < rounds; ++round) {
            list.select(std::nullopt);
            QCoreApplication::processEvents();
            std::optional<double> paintedMs;
            bench::LoopLatency latency(queue);
            const auto start = SteadyClock::now();
            const auto shown = QObject::connect(&inspector, &app::InspectorPane::contentShown, [&] {
                window.repaint();
                paintedMs = millisecondsSince(start);
            });
            list.select(binaryId);
            const bool painted = test::runEventsUntil([&] { return paintedMs.has_value(); }, 60000);
            QObject::disconnect(shown);
            if (!painted) return 1;
            binaryPaint.push_back(*paintedMs);
            binaryWait.push_back(latency.worstMs());
        }

        // The two parts of the binary's first paint: reading the exchange on the database queue,
        // and building and painting the inspector on the window's thread.
        std::vector<double> fetchMs, showMs;
        for (int round = 0; round < rounds; ++round) {
            std::optional<Transaction> fetched;
            const auto start = SteadyClock::now();
            core->database().fetchTransaction(binaryId, [&](std::optional<Transaction> found) { fetched = std::move(found); });
            if (!test::runEventsUntil([&] { return fetched.has_value(); }, 60000)) return 1;
            fetchMs.push_back(millisecondsSince(start));
            inspector.showTransaction(std::nullopt);
            const auto shown = SteadyClock::now();
            inspector.showTransaction(fetched);
            window.repaint();
            showMs.push_back(millisecondsSince(shown));
        }

        // Save Body As… of the 64 MiB body, the file chosen for the user.
        const QString target = QString::fromStdString(folder + "/saved.bin");
        inspector.setSaveFileChooser([&](QWidget*, const QString&, const QString&) { return target; });
        std::vector<double> saveMs, saveWait;
        for (int round = 0; round < rounds; ++round) {
            app::BodyView& body = inspector.sections()->responseBody();
            bool saved = false;
            const auto done = QObject::connect(&body, &app::BodyView::saveFinished,
                                               [&](const QString&, const QString& error) { saved = error.isEmpty(); });
            bench::LoopLatency latency(queue);
            const auto start = SteadyClock::now();
            body.saveBodyAs();
            if (!test::runEventsUntil([&] { return saved; }, 60000)) return 1;
            saveMs.push_back(millisecondsSince(start));
            saveWait.push_back(latency.worstMs());
            QObject::disconnect(done);
        }
        if (std::filesystem::file_size(folder + "/saved.bin") != binary.size()) return 1;

        std::printf("photo decode by itself: median %.1f ms, worst %.1f ms\n", median(decodeMs), worst(decodeMs));
        std::printf("photo: selection to first paint median %.1f ms (worst %.1f ms), to preview shown median "
                    "%.1f ms (worst %.1f ms); a posted task waited at most %.1f ms (median of rounds %.1f ms)\n",
                    median(firstPaint), worst(firstPaint), median(previewShown), worst(previewShown), worst(photoWait),
                    median(photoWait));
        std::printf("64 MiB binary: selection to first paint median %.1f ms (worst %.1f ms); a posted task waited "
                    "at most %.1f ms\n",
                    median(binaryPaint), worst(binaryPaint), worst(binaryWait));
        std::printf("  of which: database fetch median %.1f ms (worst %.1f ms), inspector built and painted median "
                    "%.1f ms (worst %.1f ms)\n",
                    median(fetchMs), worst(fetchMs), median(showMs), worst(showMs));
        std::printf("Save Body As… of 64 MiB: median %.1f ms (worst %.1f ms); a posted task waited at most %.1f ms\n",
                    median(saveMs), worst(saveMs), worst(saveWait));
        // The inspector's part: the photo's first paint, and building and painting the binary's
        // (its database fetch is the storage layer's).
        if (median(firstPaint) > 100 || median(showMs) > 100) status = 1;
    }
    core->shutdown();
    std::filesystem::remove_all(folder);
    return status;
}
