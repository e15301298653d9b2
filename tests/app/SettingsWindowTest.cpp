// The settings window: its tab buttons, and the proxy page on the real core and proxy.
#include <QTest>

#include "AsyncCurl.h"
#include "DesktopFixture.h"
#include "app/intercept/InterceptDrawer.h"

namespace morvalen::test {
namespace {

class SettingsWindowTest : public DesktopFixture {
protected:
    app::SettingsDialog& settings() { return window().settingsDialog(); }
    app::ProxySettingsPage& proxyPage() { return settings().proxyPage(); }

    std::unique_ptr<AsyncCurl> send(const std::string& path) {
        return std::make_unique<AsyncCurl>(std::vector<std::string>{"-s", "-x", proxyAddress(), origin.url(path)});
    }
    bool pausedWithType(PausedRequestType type) {
        return waitUntil([&] {
            const auto& paused = session().pausedRequests.get();
            return paused.size() == 1 && paused.front().type == type;
        });
    }
};

TEST_F(SettingsWindowTest, EachPresentationOpensOnTheFirstTabAndTheButtonsSwitchPages) {
    openDesktop();
    window().showSettings();
    ASSERT_TRUE(settings().isVisible());
    EXPECT_EQ(settings().selectedTab(), app::SettingsDialog::mitmSetup);
    EXPECT_EQ(settings().currentPage(), &settings().mitmSetupPage());
    EXPECT_TRUE(settings().tabBar().button(0).isChecked());

    settings().tabBar().button(app::SettingsDialog::security).click();
    EXPECT_EQ(settings().currentPage(), &settings().securityPage());
    EXPECT_TRUE(settings().tabBar().button(app::SettingsDialog::security).isChecked());
    EXPECT_FALSE(settings().tabBar().button(0).isChecked()) << "the highlight moves";

    window().showSettings();
    EXPECT_EQ(settings().selectedTab(), app::SettingsDialog::security) << "already open: stays where it is";
    QTest::keyClick(&settings(), Qt::Key_Escape);
    EXPECT_FALSE(settings().isVisible()) << "Escape closes";
    window().showSettings();
    EXPECT_EQ(settings().currentPage(), &settings().mitmSetupPage()) << "a new presentation starts over";

    settings().resize(100, 100);
    EXPECT_GE(settings().width(), 600);
    EXPECT_GE(settings().height(), 500);
}

TEST_F(SettingsWindowTest, TheStatusRowFollowsTheProxyAndTheListenAddressStaysLoopback) {
    openDesktop();
    window().showSettings();
    settings().selectTab(app::SettingsDialog::proxy);
    EXPECT_EQ(proxyPage().statusLabel().text(), "Stopped");
    EXPECT_TRUE(proxyPage().statusDot().styleSheet().contains("#8e8e93"));

    startProxy();
    EXPECT_EQ(proxyPage().statusLabel().text(), "Running");
    EXPECT_TRUE(proxyPage().statusDot().styleSheet().contains("#34c759"));
    EXPECT_EQ(proxyPage().portLabel().text().toStdString(), std::to_string(session().proxyPort()))
        << "the port it listens on";

    session().listenOnAllInterfaces.set(true);
    EXPECT_EQ(proxyPage().listenAddressLabel().text(), "127.0.0.1");
}

TEST_F(SettingsWindowTest, BreakSwitchesActOnTheNextRequestAndComeBackAfterARestart) {
    openDesktop();
    startProxy();
    session().breakpointsEnabled.set(true);
    window().showSettings();
    settings().selectTab(app::SettingsDialog::proxy);
    ASSERT_TRUE(proxyPage().breakOnRequestsSwitch().isChecked()) << "requests pause by default";
    proxyPage().breakOnRequestsSwitch().click();
    proxyPage().breakOnResponsesSwitch().click();
    EXPECT_FALSE(session().breakOnRequests.get());
    EXPECT_TRUE(session().breakOnResponses.get());

    auto client = send("/only-the-response-pauses");
    ASSERT_TRUE(pausedWithType(PausedRequestType::response)) << "the request went through unpaused";
    window().interceptDrawer().forwardAll();
    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(client->result().out, "hello");

    proxyPage().verboseLoggingSwitch().click();
    EXPECT_TRUE(session().verboseLogging.get());

    restart();
    window().showSettings();
    settings().selectTab(app::SettingsDialog::proxy);
    EXPECT_FALSE(proxyPage().breakOnRequestsSwitch().isChecked());
    EXPECT_TRUE(proxyPage().breakOnResponsesSwitch().isChecked());
    EXPECT_TRUE(proxyPage().verboseLoggingSwitch().isChecked());
}

}  // namespace
}  // namespace morvalen::test
