#include <QApplication>
#include <QMenu>

#include "DesktopFixture.h"
#include "TabStops.h"
#include "app/window/DesktopCommandLine.h"

namespace morvalen::test {
namespace {

class KeyboardTest : public DesktopFixture {
protected:
    // A desktop whose proxy has carried `count` requests, listed, the window active.
    void openActiveWithTraffic(int count) {
        openWithTraffic(count);
        window().activateWindow();
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window(); }));
    }

    // The keys as the user presses them: to the widget with the focus.
    void press(QKeyCombination keys) {
        QWidget* focused = QApplication::focusWidget();
        QTest::keyClick(focused != nullptr ? focused : &window(), keys.key(), keys.keyboardModifiers());
    }

    static bool isWithin(const QWidget* widget, const QWidget& ancestor) {
        for (; widget != nullptr; widget = widget->parentWidget()) {
            if (widget == &ancestor) return true;
        }
        return false;
    }
};

// Titles whose "&" would be read as a mnemonic and vanish from the menu.
QStringList titlesWithAMnemonic(const QMenu& menu) {
    QStringList found;
    for (const QAction* action : menu.actions()) {
        if (!QKeySequence::mnemonic(action->text()).isEmpty()) found << action->text();
    }
    return found;
}

TEST_F(KeyboardTest, TheWindowsKeysWorkWhereverTheFocusIs) {
    openActiveWithTraffic(2);
    app::TrafficPane& pane = window().trafficPane();
    QLineEdit& search = window().toolbar().searchField();

    // Ctrl+Shift+I switches interception either way.
    EXPECT_FALSE(session().breakpointsEnabled.get());
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_I);
    EXPECT_TRUE(session().breakpointsEnabled.get());
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_I);
    EXPECT_FALSE(session().breakpointsEnabled.get());

    // Ctrl+F goes to the search field; Escape there empties it.
    pane.view().setFocus();
    press(Qt::CTRL | Qt::Key_F);
    ASSERT_EQ(QApplication::focusWidget(), &search);
    QTest::keyClicks(&search, "item1");
    press(Qt::Key_Escape);
    EXPECT_EQ(search.text(), "");

    // The field's own editing keys do not hide the window's commands: Ctrl+E exports, Ctrl+Q
    // quits, while the field has the focus.
    window().commands().setSaveFileChooser([](QWidget*, const QString&, const QString&) { return QString(); });
    QObject::disconnect(&window().actions(), &app::WindowActions::quitRequested, nullptr, nullptr);
    QSignalSpy exports(&window().actions(), &app::WindowActions::exportAllRequested);
    QSignalSpy quits(&window().actions(), &app::WindowActions::quitRequested);
    ASSERT_EQ(QApplication::focusWidget(), &search);
    press(Qt::CTRL | Qt::Key_E);
    EXPECT_EQ(exports.count(), 1);
    press(Qt::CTRL | Qt::Key_Q);
    EXPECT_EQ(quits.count(), 1);

    // Escape in the list clears the selection (and the inspector).
    pane.select(pane.model().row(0).id);
    pane.view().setFocus();
    press(Qt::Key_Escape);
    EXPECT_FALSE(pane.selectedId().has_value());

    // Tab leaves the table for the inspector's controls.
    pane.select(pane.model().row(0).id);
    ASSERT_TRUE(waitUntil([&] { return window().inspector().sections() != nullptr; }));
    pane.view().setFocus();
    press(Qt::Key_Tab);
    EXPECT_TRUE(isWithin(QApplication::focusWidget(), window().inspector()))
        << "focus went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    EXPECT_EQ(pane.selectedId(), pane.model().row(0).id) << "Tab does not move the row";
}

TEST_F(KeyboardTest, MenuTitlesShowTheirAmpersandsAndTheTrayMenusKeysWorkWhileItIsOpen) {
    auto& desktop = openDesktop(/*trayAvailable=*/true);
    startProxy();
    sendRequests(1);
    app::TrafficPane& pane = window().trafficPane();
    ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() == 1; }));
    const std::unique_ptr<QMenu> rowMenu = window().makeRowMenu(pane.model().row(0).id);
    EXPECT_EQ(titlesWithAMnemonic(*rowMenu), QStringList());
    EXPECT_EQ(titlesWithAMnemonic(window().proxyMenu()), QStringList());
    EXPECT_EQ(titlesWithAMnemonic(*desktop.tray()->menu()), QStringList());

    // Every shortcut the tray menu shows does what it says while the menu has the keyboard.
    QMenu& tray = *desktop.tray()->menu();
    QTest::keyClick(&tray, Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(session().breakpointsEnabled.get());
    QMenu& rebuilt = *desktop.tray()->menu();
    QTest::keyClick(&rebuilt, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !session().isProxyRunning.get(); }));
    QObject::disconnect(desktop.tray(), &app::TrayItem::quitRequested, nullptr, nullptr);
    QSignalSpy quits(desktop.tray(), &app::TrayItem::quitRequested);
    QTest::keyClick(desktop.tray()->menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 1);
}

TEST_F(KeyboardTest, ReturnInASecurityFieldActsOnThatField) {
    openDesktop();
    window().showSettings();
    app::SettingsDialog& dialog = window().settingsDialog();
    dialog.selectTab(app::SettingsDialog::security);
    app::SecuritySettingsPage& page = dialog.securityPage();
    dialog.activateWindow();

    page.whitelistField().setFocus();
    QTest::keyClicks(&page.whitelistField(), "Registry.Example.org");
    QTest::keyClick(&page.whitelistField(), Qt::Key_Return);
    EXPECT_EQ(dialog.selectedTab(), app::SettingsDialog::security);
    EXPECT_EQ(page.whitelistedDomains(), (std::vector<std::string>{"registry.example.org"}));
    EXPECT_EQ(page.whitelistField().text(), "");

    page.webhookSwitch().click();
    page.webhookUrlField().setFocus();
    QTest::keyClicks(&page.webhookUrlField(), "https://hooks.example.com/a");
    QTest::keyClick(&page.webhookUrlField(), Qt::Key_Return);
    EXPECT_EQ(dialog.selectedTab(), app::SettingsDialog::security);
    EXPECT_EQ(session().webhookConfig.get().url, "https://hooks.example.com/a");
}

TEST_F(KeyboardTest, TheWelcomeToursBackIsReachedWithTabAndPressedWithReturn) {
    core->settings().remove("hasSeenWelcome");
    auto& desktop = openDesktop();
    app::WelcomeDialog& tour = *desktop.welcomeDialog();
    tour.nextButton().click();
    tour.nextButton().click();
    ASSERT_EQ(tour.currentPage(), 2);
    const std::vector<QWidget*> stops = tabStops(tour);
    EXPECT_NE(std::find(stops.begin(), stops.end(), &tour.backButton()), stops.end());
    tour.backButton().setFocus();
    QTest::keyClick(&tour.backButton(), Qt::Key_Return);
    EXPECT_EQ(tour.currentPage(), 1) << "Return on Back goes back";
}

TEST(DesktopCommandLineTest, TakesThePortAndVerboseAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> arguments;
        bool parsed;
        std::uint16_t port;
        bool verbose;
        bool help;
    };
    const std::vector<Case> cases = {
        {{}, true, 8888, false, false},
        {{"--verbose"}, true, 8888, true, false},
        {{"-v", "--port", "9001"}, true, 9001, true, false},
        {{"--port", "0"}, false, 0, false, false},
        {{"--port"}, false, 0, false, false},
        {{"--bogus"}, false, 0, false, false},
        {{"--help"}, false, 0, false, true},
    };
    for (const Case& c : cases) {
        std::string message;
        bool help = false;
        const auto parsed = app::parseDesktopCommandLine(c.arguments, message, help);
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
        ASSERT_EQ(parsed.has_value(), c.parsed) << message;
        EXPECT_EQ(help, c.help);
        if (parsed) {
            EXPECT_EQ(parsed->port, c.port);
            EXPECT_EQ(parsed->verbose, c.verbose);
        } else {
            EXPECT_TRUE(message.find("Usage") != std::string::npos || message.find("Invalid port") != std::string::npos)
                << message;
        }
    }
}

}  // namespace
}  // namespace morvalen::test
