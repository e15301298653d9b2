/*
 * Checks the welcome tour and the about window by pressing their buttons and keys as a user would.
 * The tour tests follow one stored setting, hasSeenWelcome, across restarts: it is read at launch
 * and written only when the tour is finished. The about test points the product page setting at a
 * small local server before the window opens, then changes that server's answers between two
 * update checks. Replies come in later, so each check waits for the dialog to report that it is no
 * longer busy.
 */
#include <QApplication>
#include <QLabel>

#include <mutex>

#include "DesktopFixture.h"
#include "platform/NotificationCenter.h"

namespace morvalen::test {
namespace {

// Return as the user presses it: to the widget with the focus, else to the window.
void pressReturn(QWidget& window) {
    // focusWidget also answers for a window that is not the active one, so the key press does not
    // depend on the window system having activated it.
    QWidget* focused = window.focusWidget();
    QTest::keyClick(focused != nullptr ? focused : &window, Qt::Key_Return);
}

// findChildren searches the whole tree below the page, so labels inside nested containers are
// included.
QStringList labelTexts(const QWidget& page) {
    QStringList texts;
    for (const QLabel* label : page.findChildren<QLabel*>()) texts << label->text();
    return texts;
}

// The fixture starts with the tour marked as seen, so a test that wants it at launch calls
// forgetWelcome before openDesktop. The dialog can be absent or merely hidden, and tourShown
// treats both as not shown.
class WelcomeTourTest : public DesktopFixture {
protected:
    void forgetWelcome() { core->settings().remove("hasSeenWelcome"); }
    app::WelcomeDialog* tour() { return desktop->welcomeDialog(); }
    bool tourShown() { return tour() != nullptr && tour()->isVisible(); }
};

TEST_F(WelcomeTourTest, ReturnWalksThePagesAndGetStartedEndsTheTourForGood) {
    forgetWelcome();
    openDesktop();
    ASSERT_TRUE(tourShown()) << "a fresh settings file shows the tour at launch";
    app::WelcomeDialog& dialog = *tour();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(dialog.size(), QSize(700, 620));

    // Four presses of Return lead from page 0 to page 4. Next has to be the default button on each
    // page before the last, or Return would not move on.
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(dialog.currentPage(), page);
        EXPECT_EQ(dialog.pageIndicator().current(), page);
        EXPECT_EQ(dialog.backButton().isVisible(), page > 0);
        EXPECT_TRUE(dialog.nextButton().isVisible());
        EXPECT_TRUE(dialog.nextButton().isDefault());
        EXPECT_FALSE(dialog.getStartedButton().isVisible());
        pressReturn(dialog);
    }
    EXPECT_EQ(dialog.currentPage(), 4);
    EXPECT_FALSE(dialog.nextButton().isVisible());
    EXPECT_TRUE(dialog.getStartedButton().isVisible());
    EXPECT_TRUE(dialog.getStartedButton().isDefault());
    // One step back and one forward end on the last page again, which shows that merely reaching
    // it stores nothing.
    dialog.backButton().click();
    EXPECT_EQ(dialog.currentPage(), 3);
    dialog.nextButton().click();
    EXPECT_FALSE(core->settings().contains("hasSeenWelcome")) << "nothing is stored before the end";

    pressReturn(dialog);
    ASSERT_TRUE(waitUntil([&] { return !tourShown(); }));
    EXPECT_EQ(core->persistence().loadHasSeenWelcome(), true);
    // Starts the desktop again on the same settings, so the stored value alone decides whether the
    // tour opens.
    restart();
    EXPECT_FALSE(tourShown()) << "the next launch goes straight to the window";
    EXPECT_TRUE(window().isVisible());
}

TEST_F(WelcomeTourTest, ClosingTheTourOtherwiseBringsItBackAtTheNextLaunchOnItsFirstPage) {
    forgetWelcome();
    openDesktop();
    ASSERT_TRUE(tourShown());
    // Two clicks leave the tour on page 2, so finding page 0 later proves that it really started
    // over.
    tour()->nextButton().click();
    tour()->nextButton().click();
    QTest::keyClick(tour(), Qt::Key_Escape);
    ASSERT_FALSE(tourShown());
    EXPECT_FALSE(core->settings().contains("hasSeenWelcome"));

    // Asked for again at once, it starts over rather than showing the closing window.
    NotificationCenter::defaultCenter().post("ShowWelcome");
    ASSERT_TRUE(tourShown());
    EXPECT_EQ(tour()->currentPage(), 0);
    // Closing the window is a second way out besides Escape, and it must not mark the tour as seen
    // either.
    tour()->close();

    restart();
    ASSERT_TRUE(tourShown());
    EXPECT_EQ(tour()->currentPage(), 0);
    EXPECT_FALSE(tour()->backButton().isVisible());
}

TEST_F(WelcomeTourTest, HelpMenuOpensTheTourWithThePortTheProxyListensOn) {
    openDesktop();
    EXPECT_FALSE(tourShown()) << "the tour has been seen";
    startProxy();
    // Read only after startProxy, so that it is the port actually in use and not a configured one.
    const QString port = QString::number(session().proxyPort());

    window().actions().showWelcome->trigger();
    ASSERT_TRUE(tourShown());
    app::WelcomeDialog* first = tour();
    // Pages count from 0, so page 3 is the fourth. The port has to appear both as a label of its
    // own and inside the terminal command.
    const QStringList configuration = labelTexts(*first->page(3));
    EXPECT_TRUE(configuration.contains(port)) << configuration.join(" | ").toStdString();
    EXPECT_TRUE(configuration.contains("• Terminal: export http_proxy=http://127.0.0.1:" + port));
    EXPECT_TRUE(configuration.contains("• Linux desktop: Settings → Network → Network Proxy"));
    EXPECT_TRUE(labelTexts(*first->page(2)).contains("sudo cp ~/.morvalen-proxy/ca-cert.pem "
                                                     "/usr/local/share/ca-certificates/morvalen-proxy.crt && "
                                                     "sudo update-ca-certificates"));

    // Moves off the first page, so that a tour started anew would be noticed: the second trigger
    // has to leave page 1 showing.
    first->nextButton().click();
    window().actions().showWelcome->trigger();
    EXPECT_EQ(tour(), first) << "one tour at a time, brought forward";
    EXPECT_EQ(tour()->currentPage(), 1);
}

// A product page on loopback whose answers the test changes.
class ProductPage {
public:
    ProductPage()
        : origin_([this](const OriginRequest& request) {
              // Requests are answered on the origin's threads while the test may be changing the
              // replies, so both sides take the same mutex.
              std::lock_guard lock(mutex_);
              // The space at the end of the prefix closes the path, so /proxy/version.txt matches
              // but a longer name such as /proxy/version.txt2 gets the 404.
              if (request.requestLine.starts_with("GET /proxy/version.txt ")) return version_;
              if (request.requestLine.starts_with("GET /proxy/changelog.txt ")) return changelog_;
              return TestOrigin::text(404, "not found");
          }) {}

    // Replaces both replies under one lock, so a request sees either the old pair or the new one.
    void answer(OriginReply version, OriginReply changelog) {
        std::lock_guard lock(mutex_);
        version_ = std::move(version);
        changelog_ = std::move(changelog);
    }
    std::string url() const { return origin_.url("/proxy"); }

private:
    std::mutex mutex_;
    OriginReply version_ = TestOrigin::text(404, "not found");
    OriginReply changelog_ = TestOrigin::text(404, "not found");
    TestOrigin origin_;  // last: its threads go before what they read
};

// Asks for a clear lead of green instead of one exact shade: (40, 160, 60) passes, as 160 is above
// 100 and 120, while the grey (128, 128, 128) fails, as 128 is not above 188.
bool isGreen(const QLabel& label) {
    const QColor colour = label.palette().color(label.foregroundRole());
    return colour.green() > colour.red() + 60 && colour.green() > colour.blue() + 60;
}

using AboutWindowTest = DesktopFixture;

TEST_F(AboutWindowTest, UpdateCheckReportsANewVersionInGreenOpensThePageAndRecoversFromFailure) {
    ProductPage site;
    core->settings().setText("about.productPageURL", site.url());
    openDesktop();
    window().actions().about->trigger();
    app::AboutDialog* about = desktop->aboutDialog();
    ASSERT_TRUE(about != nullptr && about->isVisible());
    std::vector<QUrl> opened;
    // Collects the addresses instead of starting a browser. The vector is captured by reference
    // and has to outlive the dialog's use of the opener.
    about->setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    HttpClientOptions direct;
    // Proxy variables in the environment of the test run could otherwise divert the requests meant
    // for the loopback server.
    direct.useProxyEnvironment = false;
    about->setFetchOptions(direct);

    const QStringList texts = labelTexts(*about);
    EXPECT_TRUE(texts.contains("Morvalen Proxy"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Version " MORVALEN_VERSION)));
    EXPECT_EQ(about->productPageLink().toolTip(), "Open website in browser");
    EXPECT_TRUE(about->productPageLink().text().contains(QString::fromStdString(site.url())));

    // The version reply ends in a newline that must not appear in the message, whereas the
    // changelog is shown exactly as it was sent.
    site.answer(TestOrigin::text(200, "999.0.0\n"), TestOrigin::text(200, "999.0.0\n- Everything is new\n"));
    about->checkForUpdatesButton().click();
    // Checked right after the click, before the event loop runs again, so the check is still under
    // way.
    EXPECT_FALSE(about->checkForUpdatesButton().isEnabled()) << "one check at a time";
    EXPECT_TRUE(about->updateProgress().isVisible());
    ASSERT_TRUE(waitUntil([&] { return !about->isCheckingForUpdates(); }));
    EXPECT_EQ(about->updateMessage().text(), "New version 999.0.0 available!");
    EXPECT_TRUE(about->updateMessage().isVisible());
    EXPECT_TRUE(isGreen(about->updateMessage()));
    EXPECT_FALSE(about->updateProgress().isVisible());
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QString::fromStdString(site.url()))}));

    about->viewChangelogButton().click();
    EXPECT_TRUE(about->changelogPanel().isVisible());
    ASSERT_TRUE(waitUntil([&] { return !about->isLoadingChangelog(); }));
    EXPECT_EQ(about->changelogShown(), "999.0.0\n- Everything is new\n");

    // An error page is a failed check, whatever number it holds; the button comes back.
    site.answer(TestOrigin::text(404, "<html>1000.0</html>", {{"Content-Type", "text/html"}}),
                TestOrigin::text(404, "<html>gone</html>"));
    about->checkForUpdatesButton().click();
    ASSERT_TRUE(waitUntil([&] { return !about->isCheckingForUpdates(); }));
    EXPECT_EQ(about->updateMessage().text(), "Update check failed: HTTP 404");
    EXPECT_TRUE(about->checkForUpdatesButton().isEnabled());
    EXPECT_FALSE(isGreen(about->updateMessage()));
    EXPECT_EQ(opened.size(), 1u) << "no page opened for a failure";
    // The panel already holds the first changelog; the failure text expected below shows that a
    // second click fetches again.
    about->viewChangelogButton().click();
    ASSERT_TRUE(waitUntil([&] { return !about->isLoadingChangelog(); }));
    EXPECT_EQ(about->changelogShown(), "Failed to load changelog");

    window().actions().about->trigger();
    EXPECT_EQ(desktop->aboutDialog(), about) << "one about window, brought forward";
}

}  // namespace
}  // namespace morvalen::test
