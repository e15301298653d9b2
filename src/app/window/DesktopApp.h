#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "app/window/MainWindow.h"
#include "app/common/SessionBridge.h"
#include "app/window/TrayItem.h"
#include "app/about/AboutDialog.h"
#include "app/welcome/WelcomeDialog.h"
#include "core/Core.h"

namespace morvalen::app {

// The desktop program around one core: the main window, the tray item where the desktop has a
// tray, and the launch sequence. Closing the window keeps the program running in the tray;
// without a tray there would be no way back to it, so closing the window quits.
class DesktopApp : public QObject {
    Q_OBJECT
public:
    DesktopApp(Core& core, bool trayAvailable, QObject* parent = nullptr);
    ~DesktopApp() override;

    // Shows the window (with the welcome tour over it until the tour has been finished once),
    // then starts the security monitor with the stored settings.
    void launch();

    MainWindow& window() { return *window_; }
    SessionBridge& bridge() { return bridge_; }
    // Null where the desktop has no tray.
    TrayItem* tray() { return tray_.get(); }
    // The open welcome tour and about window; null while closed.
    WelcomeDialog* welcomeDialog() const { return welcome_; }
    AboutDialog* aboutDialog() const { return about_; }

    // Each opens its window, or brings it forward when it is open already.
    void showWelcome();
    // Quits from the tray or Ctrl+Q, once requests paused at a breakpoint are settled.
    void quit();
    void showAbout();

private:

    Core& core_;
    SessionBridge bridge_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<TrayItem> tray_;
    QPointer<WelcomeDialog> welcome_;
    QPointer<AboutDialog> about_;
    std::vector<SignalConnection> observers_;
};

}  // namespace morvalen::app
