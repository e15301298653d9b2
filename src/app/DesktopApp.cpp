/*
 * Joins the main window, an optional tray item and the start of the security part. The constructor
 * decides from trayAvailable what closing the window means and wires the tray's signals; launch()
 * then shows the window and starts security through a chain of callbacks on the core's main queue.
 * The tray's about request is posted to the NotificationCenter and comes back to showAbout()
 * through the observer registered here.
 */
#include "app/DesktopApp.h"

#include <QApplication>
#include <QMessageBox>

#include <QPointer>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace morvalen::app {

namespace {

constexpr Logger kLog{"DesktopApp"};

}  // namespace

DesktopApp::DesktopApp(Core& core, bool trayAvailable, QObject* parent)
    : QObject(parent), core_(core), bridge_(core.session()), window_(std::make_unique<MainWindow>(core, bridge_)) {
    // The two settings take opposite values: with a tray, closing hides the window and the
    // application runs on; without one, closing the last window quits.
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
        // Queued, so the application quits from the event loop and not inside the tray's own
        // signal handler.
        connect(tray_.get(), &TrayItem::quitRequested, qApp, &QApplication::quit, Qt::QueuedConnection);
    }
    observers_.push_back(NotificationCenter::defaultCenter().addObserver("ShowAbout", [this] { showAbout(); }));
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::launch() {
    window_->showAndActivate();
    kLog.verbose("[SecurityFilterManager] Initializing...");
    // The stored token and key come from the Secret Service, off the main thread.
    QPointer<DesktopApp> self(this);
    // The callbacks capture this reference, so they need the dialog-side object only for the self
    // check.
    Core& core = core_;
    core.persistence().loadSecurityState(SecurityState{}, core.mainQueue(), [self, &core](SecurityState state) {
        if (!self) return;
        if (!state.filtersEnabled) {
            // With the filters off the key is not read at all.
            core.startSecurity(state, std::nullopt);
            return;
        }
        core.persistence().loadSafeBrowsingAPIKey(core.mainQueue(), [self, &core, state](std::optional<std::string> key) {
            if (self) core.startSecurity(state, std::move(key));
        });
    });
}

void DesktopApp::showAbout() {
    QMessageBox::about(window_.get(), tr("About Morvalen Proxy"),
                       tr("<b>Morvalen Proxy</b> %1<br>An HTTP and HTTPS debugging proxy with a "
                          "security monitor.")
                           .arg(QStringLiteral(MORVALEN_VERSION)));
}

}  // namespace morvalen::app
