/*
 * Drives the main window's menus, toolbar, tray and saved state, and reads the result back from
 * the widgets, the session and the stored state. Most checks go both ways: an action is triggered
 * and the session must follow, or the session changes and the texts and check marks must follow.
 * Each test opens the desktop itself, because whether a tray exists is decided at that call.
 * Dropping the desktop and opening it again on the same core acts as the next start.
 */
#include <QApplication>
#include <QMenu>
#include <QToolButton>

#include "DesktopFixture.h"
#include "platform/NotificationCenter.h"

namespace morvalen::test {
namespace {

// Gives what a user would read from top to bottom: separators and hidden items are left out, so
// positions here can differ from those in menu.actions().
QStringList titles(const QMenu& menu) {
    QStringList result;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->isVisible()) result << action->text();
    }
    return result;
}

// Throws when nothing matches, which GoogleTest reports as a failure, so callers can use the
// reference without a check.
QAction& actionTitled(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) return *action;
    }
    throw std::runtime_error("no menu item " + title.toStdString());
}

// Takes the first item that opens a submenu, so Intercept must stay ahead of any other submenu in
// the proxy menu.
const QMenu& interceptSubmenu(app::MainWindow& window) {
    for (const QAction* action : window.proxyMenu().actions()) {
        if (action->menu()) return *action->menu();
    }
    throw std::runtime_error("no Intercept submenu");
}

using ShellTest = DesktopFixture;

TEST_F(ShellTest, MenuTitlesAndCheckMarksFollowTheSession) {
    openDesktop();
    EXPECT_EQ(titles(window().proxyMenu()),
              (QStringList{"Start Proxy", "Intercept", "Intercept: OFF", "Clear Session", "Export HAR",
                           "Quit Morvalen Proxy"}));
    EXPECT_EQ(titles(window().helpMenu()), (QStringList{"About Morvalen Proxy", "Show Welcome Screen",
                                                        "User Guide", "Open Data Folder"}));
    EXPECT_EQ(window().actions().toggleProxy->shortcut(), QKeySequence("Ctrl+Shift+P"));
    EXPECT_EQ(window().actions().toggleIntercept->shortcut(), QKeySequence("Ctrl+Shift+I"));
    EXPECT_EQ(window().actions().quit->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_EQ(window().actions().clearSession->shortcut(), QKeySequence("Ctrl+K"));
    EXPECT_EQ(window().actions().exportAll->shortcut(), QKeySequence("Ctrl+E"));
    EXPECT_FALSE(window().actions().exportAll->isEnabled()) << "nothing to export yet";

    struct Case {
        const char* action;  // what the user chooses
        QStringList intercept;
        std::string filterAfter;
        bool interceptingAfter;
    };
    // Set before the cases so that "Matching Pattern" has a pattern to match. The cases share this
    // session and run in order, each starting from what the last one left.
    session().interceptFilter.set("api");
    const std::vector<Case> cases = {
        {"Disable", {"All Requests", "Matching Pattern", "✓ Disable"}, "api", false},
        {"Matching Pattern", {"All Requests", "✓ Matching Pattern", "Disable"}, "api", true},
        // "All Requests" clears the pattern.
        {"All Requests", {"✓ All Requests", "Matching Pattern", "Disable"}, "", true},
        // With no pattern, "Matching Pattern" only switches interception on: all requests then.
        {"Matching Pattern", {"✓ All Requests", "Matching Pattern", "Disable"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Made into a std::string, since comparing two const char pointers would compare addresses
        // and not the text.
        if (std::string(c.action) == "Disable") window().actions().interceptDisable->trigger();
        if (std::string(c.action) == "Matching Pattern") window().actions().interceptMatching->trigger();
        if (std::string(c.action) == "All Requests") window().actions().interceptAll->trigger();
        // The check mark is part of the item's text, so comparing titles covers the marks as well.
        EXPECT_EQ(titles(interceptSubmenu(window())), c.intercept);
        EXPECT_EQ(session().interceptFilter.get(), c.filterAfter);
        EXPECT_EQ(session().breakpointsEnabled.get(), c.interceptingAfter);
    }

    startProxy();
    EXPECT_EQ(window().actions().toggleProxy->text(), "Stop Proxy");
    EXPECT_EQ(window().toolbar().proxyPill().text(), "Proxy: ON");
    // Interception is still on from the last case; starting the proxy must not change that.
    EXPECT_EQ(window().toolbar().interceptPill().text(), "✋ Intercept: ON");
}

TEST_F(ShellTest, TheWholeToolbarFitsTheDefaultWindowAndOnlyANarrowerOneOverflows) {
    openDesktop();
    // Events are processed first so that a resize or a longer text has reached the layout. The
    // button looked up is the one Qt itself adds to a toolbar that is too narrow; if it does not
    // exist, nothing overflows.
    const auto overflows = [&] {
        QCoreApplication::processEvents();
        const auto* more = window().toolbar().findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        return more != nullptr && more->isVisible();
    };
    ASSERT_EQ(window().size(), QSize(1000, 700)) << "the default size";
    EXPECT_FALSE(overflows());
    session().securityFiltersEnabled.set(true);  // the widest pill texts
    session().breakpointsEnabled.set(true);
    EXPECT_FALSE(overflows());
    EXPECT_EQ(window().toolbar().searchField().placeholderText(), "Search or filter");
    EXPECT_FALSE(window().toolbar().searchField().actions().first()->icon().isNull()) << "the magnifier";
    window().resize(800, 700);
    EXPECT_TRUE(overflows());
}

TEST_F(ShellTest, TrayMenuIsRebuiltOnEveryProxyStateChange) {
    auto& desktop = openDesktop(/*trayAvailable=*/true);
    app::TrayItem& tray = *desktop.tray();
    EXPECT_EQ(tray.iconCharacter(), app::productEmblem);
    EXPECT_EQ(titles(*tray.menu()),
              (QStringList{app::productEmblem + " Morvalen Proxy", "○ Proxy: OFF", "🖐 Intercept: OFF",
                           "Show Window", "Settings...", "About...", "Quit Morvalen Proxy"}));

    // Compared with a count taken now, since opening the desktop may already have built the menu
    // more than once.
    const int builds = tray.menuBuilds();
    startProxy();
    // The menu is asked for its actions anew each time, because a rebuild may replace them. Index
    // 2 is the second title in the list above: titles leaves out an entry that comes before it.
    ASSERT_TRUE(waitUntil([&] { return tray.menu()->actions().at(2)->text() == "● Proxy: ON"; }));
    EXPECT_GT(tray.menuBuilds(), builds);
    EXPECT_TRUE(tray.menu()->actions().at(2)->isChecked());
    EXPECT_EQ(tray.iconCharacter(), QString("\U0001F959"));

    // Switched from the window: the tray follows through "ProxyStateChanged" alone.
    window().actions().toggleIntercept->trigger();
    // Read without waiting, so the tray has to be up to date by the time trigger returns.
    EXPECT_EQ(tray.iconCharacter(), QString("\U0001F32F"));
    EXPECT_EQ(tray.menu()->actions().at(3)->text(), "🖐 Intercept: ON");
    EXPECT_TRUE(tray.menu()->actions().at(3)->isChecked());

    // And the other way round: the tray's item switches interception off for the window too.
    tray.menu()->actions().at(3)->trigger();
    EXPECT_FALSE(session().breakpointsEnabled.get());
    EXPECT_EQ(window().actions().toggleIntercept->text(), "Intercept: OFF");
}

TEST_F(ShellTest, ClosingTheWindowHidesItWhenATrayCanBringItBackAndQuitsOtherwise) {
    for (const bool trayAvailable : {true, false}) {
        SCOPED_TRACE(trayAvailable ? "with a tray" : "without a tray");
        // Drops the window of the previous pass, so that each pass starts with a fresh one.
        desktop.reset();
        openDesktop(trayAvailable);
        ASSERT_TRUE(window().isVisible());
        const bool closed = window().close();
        EXPECT_FALSE(window().isVisible());
        // QWidget::close returns false when the window refuses the close event. With a tray the
        // window refuses it and only hides, so it is invisible in both cases but closed in just
        // one.
        EXPECT_EQ(closed, !trayAvailable);
        // The last window closing ends the program only where nothing else can show it again.
        EXPECT_EQ(QApplication::quitOnLastWindowClosed(), !trayAvailable);
        if (trayAvailable) {
            actionTitled(*desktop->tray()->menu(), "Show Window").trigger();
            EXPECT_TRUE(window().isVisible());
        }
    }
}

}  // namespace
}  // namespace morvalen::test

namespace morvalen::test {
namespace {

TEST_F(ShellTest, TheSplitAndTheInterceptSwitchesAreKeptForTheNextStart) {
    openDesktop();
    window().setSplitRatio(0.3);
    session().interceptFilter.set("api.example.com");
    session().breakOnResponses.set(true);
    window().close();  // writes what is still waiting for its quiet moment
    const UIState stored = core->persistence().loadUIState();
    EXPECT_NEAR(stored.splitRatio, 0.3, 0.02);
    EXPECT_EQ(stored.interceptFilter, "api.example.com");
    EXPECT_TRUE(stored.breakOnResponses);

    // The core and its storage stay; only the window is made anew and has to take its split from
    // what was stored.
    desktop.reset();
    openDesktop();
    // Shown again tall enough that the panes' minimum heights do not decide the split.
    window().hide();
    // At 700 high, 0.3 is at most 210 pixels, and less once the bars are taken off, so the list's
    // minimum of 200 could win. At 1400 the share is about twice that.
    window().resize(1000, 1400);
    window().show();
    EXPECT_NEAR(window().splitRatio(), 0.3, 0.02);

    // Past the ends the split stops at 0.1 and 0.9, and neither pane gets shorter than its
    // minimum (list 200, inspector 160).
    window().resize(1000, 700);
    // At 700 high, a tenth is at most 70 pixels, less than either minimum, so here the panes'
    // minimum heights decide where the split stops.
    for (const double asked : {0.99, 0.01}) {
        SCOPED_TRACE(asked);
        window().setSplitRatio(asked);
        EXPECT_GE(window().splitRatio(), 0.1);
        EXPECT_LE(window().splitRatio(), 0.9);
        EXPECT_GE(window().trafficPane().height(), 200);
        EXPECT_GE(window().inspector().height(), 160);
    }
}

}  // namespace
}  // namespace morvalen::test
