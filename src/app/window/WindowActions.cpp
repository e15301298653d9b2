#include "app/window/WindowActions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "app/intercept/PausedStopPrompt.h"
#include "platform/DataFolder.h"
#include "platform/NotificationCenter.h"

namespace morvalen::app {

namespace {

QString checked(bool isChecked, const char* title) {
    return isChecked ? QStringLiteral("✓ ") + QString::fromUtf8(title) : QString::fromUtf8(title);
}

}  // namespace

WindowActions::WindowActions(SessionBridge& bridge, PersistenceManager& persistence, QObject* parent)
    : QObject(parent),
      toggleProxy(new QAction(this)),
      interceptAll(new QAction(this)),
      interceptMatching(new QAction(this)),
      interceptDisable(new QAction(this)),
      toggleIntercept(new QAction(this)),
      clearSession(new QAction(tr("Clear Session"), this)),
      clearHistory(new QAction(tr("Clear History"), this)),
      exportAll(new QAction(tr("Export HAR"), this)),
      showIntercepted(new QAction(this)),
      settings(new QAction(tr("Settings"), this)),
      about(new QAction(tr("About Morvalen Proxy"), this)),
      showWelcome(new QAction(tr("Show Welcome Screen"), this)),
      userGuide(new QAction(tr("User Guide"), this)),
      openDataFolder(new QAction(tr("Open Data Folder"), this)),
      quit(new QAction(tr("Quit Morvalen Proxy"), this)),
      bridge_(bridge) {
    SessionManager& session = bridge.session();
    toggleProxy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    toggleIntercept->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    toggleIntercept->setCheckable(true);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    clearSession->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    exportAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setToolTip(tr("Settings"));
    showIntercepted->setToolTip(tr("Show the intercept drawer"));
    showHiddenPausedItems(0);

    connect(toggleProxy, &QAction::triggered, this, [&session] {
        // Stopping with requests paused asks first what becomes of them.
        if (session.isProxyRunning.get() &&
            !settlePausedBeforeStopping(session, QApplication::activeWindow())) {
            return;
        }
        session.toggleProxy();
    });
    connect(interceptAll, &QAction::triggered, this, [&session] {
        session.interceptFilter.set("");
        session.breakpointsEnabled.set(true);
    });
    connect(interceptMatching, &QAction::triggered, this,
            [&session] { session.breakpointsEnabled.set(true); });
    connect(interceptDisable, &QAction::triggered, this,
            [&session] { session.breakpointsEnabled.set(false); });
    connect(toggleIntercept, &QAction::triggered, this,
            [&session] { session.breakpointsEnabled.set(!session.breakpointsEnabled.get()); });
    connect(clearSession, &QAction::triggered, this, [&session] { session.clearSession(); });
    connect(clearHistory, &QAction::triggered, this, [&session, &persistence] {
        persistence.clearHistory();
        session.clearSession();
    });
    connect(exportAll, &QAction::triggered, this, &WindowActions::exportAllRequested);
    connect(quit, &QAction::triggered, this, &WindowActions::quitRequested);
    connect(settings, &QAction::triggered, this,
            [] { NotificationCenter::defaultCenter().post("ShowSettings"); });
    connect(about, &QAction::triggered, this,
            [] { NotificationCenter::defaultCenter().post("ShowAbout"); });
    connect(showWelcome, &QAction::triggered, this,
            [] { NotificationCenter::defaultCenter().post("ShowWelcome"); });
    connect(userGuide, &QAction::triggered, this,
            [] { NotificationCenter::defaultCenter().post("ShowUserGuide"); });
    connect(openDataFolder, &QAction::triggered, this, [this] {
        const QString folder = QString::fromStdString(DataFolder::path().string());
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
            Q_EMIT message(tr("No file manager is set up to open folders. The data folder is %1").arg(folder));
        }
    });

    connect(&bridge, &SessionBridge::proxyStateChanged, this, &WindowActions::refresh);
    connect(&bridge, &SessionBridge::interceptSettingsChanged, this, &WindowActions::refresh);
    connect(&bridge, &SessionBridge::transactionsChanged, this, &WindowActions::refresh);
    refresh();
}

QMenu* WindowActions::makeProxyMenu(QWidget* parent) {
    auto* menu = new QMenu(tr("Proxy"), parent);
    menu->addAction(toggleProxy);
    menu->addSeparator();
    QMenu* intercept = menu->addMenu(tr("Intercept"));
    intercept->addAction(interceptAll);
    intercept->addAction(interceptMatching);
    intercept->addSeparator();
    intercept->addAction(interceptDisable);
    menu->addAction(toggleIntercept);
    menu->addAction(showIntercepted);
    menu->addSeparator();
    menu->addAction(clearSession);
    menu->addAction(exportAll);
    menu->addSeparator();
    menu->addAction(quit);
    return menu;
}

QMenu* WindowActions::makeHelpMenu(QWidget* parent) {
    auto* menu = new QMenu(tr("Help"), parent);
    menu->addAction(about);
    menu->addSeparator();
    menu->addAction(showWelcome);
    menu->addAction(userGuide);
    menu->addSeparator();
    menu->addAction(openDataFolder);
    return menu;
}

void WindowActions::showHiddenPausedItems(int count) {
    showIntercepted->setText(tr("✋ Show Intercepted (%1)").arg(count));
    showIntercepted->setVisible(count > 0);
}

void WindowActions::refresh() {
    const SessionManager& session = bridge_.session();
    const bool running = session.isProxyRunning.get();
    const bool intercepting = session.breakpointsEnabled.get();
    const bool filtered = !session.interceptFilter.get().empty();
    toggleProxy->setText(running ? tr("Stop Proxy") : tr("Start Proxy"));
    interceptAll->setText(checked(intercepting && !filtered, "All Requests"));
    interceptMatching->setText(checked(intercepting && filtered, "Matching Pattern"));
    interceptDisable->setText(checked(!intercepting, "Disable"));
    toggleIntercept->setText(intercepting ? tr("Intercept: ON") : tr("Intercept: OFF"));
    toggleIntercept->setChecked(intercepting);
    toggleProxy->setToolTip(tr("%1 (%2)").arg(toggleProxy->text(),
                                              toggleProxy->shortcut().toString(QKeySequence::NativeText)));
    toggleIntercept->setToolTip(tr("Toggle intercept %1 (%2)")
                                    .arg(intercepting ? tr("OFF") : tr("ON"),
                                         toggleIntercept->shortcut().toString(QKeySequence::NativeText)));
    exportAll->setEnabled(!session.transactions.get().empty());
}

}  // namespace morvalen::app
