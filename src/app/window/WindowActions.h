#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>

#include "app/common/SessionBridge.h"
#include "storage/PersistenceManager.h"

namespace morvalen::app {

// The commands of the main window, shared by its menus, toolbar and shortcuts so that each
// shortcut belongs to exactly one action. Titles and check marks follow the session.
class WindowActions : public QObject {
    Q_OBJECT
public:
    WindowActions(SessionBridge& bridge, PersistenceManager& persistence, QObject* parent);

    QAction* toggleProxy;        // "Start Proxy" / "Stop Proxy", Ctrl+Shift+P
    QAction* interceptAll;       // "All Requests"
    QAction* interceptMatching;  // "Matching Pattern"
    QAction* interceptDisable;   // "Disable"
    QAction* toggleIntercept;    // "Intercept: ON" / "Intercept: OFF", Ctrl+Shift+I: switches either way
    QAction* clearSession;       // Ctrl+K
    QAction* clearHistory;
    QAction* exportAll;          // "Export HAR" in the menu, "Export All as HAR" in the toolbar, Ctrl+E
    // "Show Intercepted (N)": shown while the intercept drawer is hidden and N items wait in it.
    QAction* showIntercepted;
    QAction* settings;           // Ctrl+,
    QAction* about;
    QAction* showWelcome;
    QAction* userGuide;
    QAction* openDataFolder;
    QAction* quit;               // "Quit Morvalen Proxy", Ctrl+Q

    // The "Proxy" and "Help" menus as the menu bar shows them.
    QMenu* makeProxyMenu(QWidget* parent);
    QMenu* makeHelpMenu(QWidget* parent);

    // Re-reads the session's state into titles, check marks and enabled states.
    void refresh();
    // What waits unseen in a hidden intercept drawer (0: nothing, or the drawer is shown).
    void showHiddenPausedItems(int count);

Q_SIGNALS:
    // Commands that need the window (a save dialog, a sheet).
    void exportAllRequested();
    // Quitting is the program's: it may ask first.
    void quitRequested();
    // A command's outcome for the status bar.
    void message(const QString& text);

private:
    SessionBridge& bridge_;
};

}  // namespace morvalen::app
