#include "app/DesktopApp.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/NotificationCenter.h"

namespace morvalen::app {

DesktopApp::DesktopApp(Core& core, bool trayAvailable, QObject* parent)
    : QObject(parent), core_(core), bridge_(core.session()), window_(std::make_unique<MainWindow>(core, bridge_)) {
    window_->setHidesOnClose(trayAvailable);
    QApplication::setQuitOnLastWindowClosed(!trayAvailable);
    if (trayAvailable) {
        tray_ = std::make_unique<TrayItem>(bridge_);
        connect(tray_.get(), &TrayItem::showWindowRequested, window_.get(), &MainWindow::showAndActivate);
        connect(tray_.get(), &TrayItem::settingsRequested, this, [this] {
            window_->showAndActivate();
            NotificationCenter::defaultCenter().post("ShowSettings");
        });
        connect(tray_.get(), &TrayItem::aboutRequested, this, [this] {
            window_->showAndActivate();
            NotificationCenter::defaultCenter().post("ShowAbout");
        });
        connect(tray_.get(), &TrayItem::quitRequested, qApp, &QApplication::quit, Qt::QueuedConnection);
    }
    observers_.push_back(NotificationCenter::defaultCenter().addObserver("ShowAbout", [this] { showAbout(); }));
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::launch() {
    window_->showAndActivate();
    core_.session().verboseLog("[SecurityFilterManager] Initializing...");
    const SecurityState security = core_.persistence().loadSecurityState(SecurityState{});
    std::optional<std::string> safeBrowsingKey;
    if (security.filtersEnabled) safeBrowsingKey = core_.persistence().loadSafeBrowsingAPIKey();
    core_.startSecurity(security, std::move(safeBrowsingKey));
}

void DesktopApp::showAbout() {
    QMessageBox::about(window_.get(), tr("About Morvalen Proxy"),
                       tr("<b>Morvalen Proxy</b> %1<br>An HTTP and HTTPS debugging proxy with a "
                          "security monitor.")
                           .arg(QStringLiteral(MORVALEN_VERSION)));
}

}  // namespace morvalen::app
