#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/window/DesktopApp.h"
#include "app/common/QtMainQueue.h"
#include "core/Core.h"
#include "support/Process.h"
#include "support/QtEventLoop.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {

// A desktop program on a real core in a folder of its own, with an origin to send traffic to.
class DesktopFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Feed downloads (switching the monitor on starts one) go to the origin, never outside.
        std::ofstream settings(folder.path() / "settings.json");
        const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());
        // The welcome tour is tested on its own; elsewhere it would stand over the window.
        settings << "{\"hasSeenWelcome\":true,\"threatFeeds.urlhausServer\":\"" << base
                 << "\",\"threatFeeds.phishTankServer\":\"" << base << "\",\"threatFeeds.openPhishServer\":\"" << base
                 << "\",\"threatFeeds.safeBrowsingServer\":\"" << base << "\"}";
        settings.close();
        openCore();
    }

    void openCore() {
        CoreOptions options;
        options.dataFolder = folder.path() / "data";
        options.settingsFile = folder.path() / "settings.json";
        options.session.proxyPort = 0;
        std::string failure;
        core = Core::open(queue, std::move(options), failure);
        ASSERT_TRUE(core) << failure;
    }

    // Quits the program and starts it again on the same data folder and settings.
    void restart() {
        desktop.reset();
        core->shutdown();
        core.reset();
        openCore();
        openDesktop();
    }

    std::string proxyAddress() { return "127.0.0.1:" + std::to_string(session().proxyPort()); }

    void TearDown() override {
        desktop.reset();
        if (core) core->shutdown();
    }

    // Builds the program around the core; the window is shown.
    app::DesktopApp& openDesktop(bool trayAvailable = false) {
        desktop = std::make_unique<app::DesktopApp>(*core, trayAvailable);
        desktop->launch();
        return *desktop;
    }

    SessionManager& session() { return core->session(); }
    app::MainWindow& window() { return desktop->window(); }

    // Starts the proxy and waits until it runs.
    void startProxy() {
        session().toggleProxy();
        ASSERT_TRUE(waitUntil([&] { return session().isProxyRunning.get(); }));
    }

    // Sends `count` requests through the proxy and waits until the session has published them.
    void sendRequests(int count, const std::string& path = "/item") {
        std::size_t published = 0;
        const auto counter = session().transactionsPublished.connect(
            [&](const std::vector<Transaction>& batch) { published += batch.size(); });
        for (int i = 0; i < count; ++i) {
            const auto result = runCurl({"-x", "127.0.0.1:" + std::to_string(session().proxyPort()),
                                         origin.url(path + std::to_string(i))});
            ASSERT_EQ(result.exitCode, 0) << result.err;
        }
        ASSERT_TRUE(waitUntil([&] { return published >= static_cast<std::size_t>(count); }));
    }

    // A desktop whose proxy has carried `count` requests, all listed (requests of a later batch
    // wait behind the banner once the first was selected: they are brought in).
    void openWithTraffic(int count) {
        openDesktop();
        startProxy();
        sendRequests(count);
        app::TrafficPane& pane = window().trafficPane();
        ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() + pane.pendingCount() == count; }));
        if (pane.pendingCount() > 0) pane.showNewRequests();
        ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() == count; }));
    }

    // Waits for the list's next search result.
    bool waitForResults() {
        QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
        return waitUntil([&] { return results.count() > 0; });
    }

    // Runs the event loop until the condition holds (events wake it; nothing polls).
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return runEventsUntil(condition, timeoutMs);
    }

    TempDir folder;
    app::QtMainQueue queue;
    std::unique_ptr<Core> core;
    std::unique_ptr<app::DesktopApp> desktop;
    TestOrigin origin{[](const OriginRequest&) { return TestOrigin::text(200, "hello"); }};
};

}  // namespace morvalen::test
