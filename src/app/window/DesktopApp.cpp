#include "app/window/DesktopApp.h"

#include <QApplication>

#include "app/intercept/PausedStopPrompt.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"

namespace morvalen::app {

namespace {

constexpr Logger kLog{"DesktopApp"};

}  // namespace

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
        connect(tray_.get(), &TrayItem::quitRequested, this, &DesktopApp::quit, Qt::QueuedConnection);
    }
    connect(&window_->actions(), &WindowActions::quitRequested, this, &DesktopApp::quit, Qt::QueuedConnection);
    observers_.push_back(NotificationCenter::defaultCenter().addObserver("ShowAbout", [this] { showAbout(); }));
    observers_.push_back(NotificationCenter::defaultCenter().addObserver("ShowWelcome", [this] { showWelcome(); }));
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::quit() {
    // Paused requests are settled first (forwarded or dropped), or the program stays.
    if (settlePausedBeforeStopping(core_.session(), window_.get())) QApplication::quit();
}

void DesktopApp::launch() {
    window_->showAndActivate();
    if (!core_.persistence().loadHasSeenWelcome()) showWelcome();
    kLog.verbose("[SecurityFilterManager] Initializing...");
    // The stored token and key come from the Secret Service, off the main thread.
    QPointer<DesktopApp> self(this);
    Core& core = core_;
    core.persistence().loadSecurityState(SecurityState{}, core.mainQueue(), [self, &core](SecurityState state) {
        if (!self) return;
        if (!state.filtersEnabled) {
            core.startSecurity(state, std::nullopt);
            return;
        }
        core.persistence().loadSafeBrowsingAPIKey(core.mainQueue(), [self, &core, state](std::optional<std::string> key) {
            if (self) core.startSecurity(state, std::move(key));
        });
    });
}

namespace {

// The open one of a window that is deleted on close, or a new one from `make`. A closed window
// is on its way out: a new one opens in its first state.
template <typename Dialog, typename Make>
void presentOnce(QPointer<Dialog>& current, Make make) {
    Dialog* dialog = current.data();
    if (dialog == nullptr || !dialog->isVisible()) {
        dialog = make();
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        current = dialog;
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

void DesktopApp::showWelcome() {
    presentOnce(welcome_, [this] {
        SessionManager& session = core_.session();
        // The port clients reach now, or the one the next start will listen on.
        const std::uint16_t port = session.isProxyRunning.get() ? session.proxyPort() : session.configuredPort();
        return new WelcomeDialog(core_.persistence(), port, window_.get());
    });
}

void DesktopApp::showAbout() {
    presentOnce(about_, [this] {
        return new AboutDialog(core_.persistence().loadProductPageURL(), MORVALEN_VERSION, window_.get());
    });
}

}  // namespace morvalen::app
