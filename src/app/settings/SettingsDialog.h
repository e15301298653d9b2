#pragma once

#include <QDialog>
#include <QStackedWidget>

#include "app/common/SessionBridge.h"
#include "app/settings/MitmSetupPage.h"
#include "app/settings/MobileSetupPage.h"
#include "app/settings/ProxySettingsPage.h"
#include "app/settings/SecuritySettingsPage.h"
#include "app/settings/SettingsTabBar.h"
#include "core/Core.h"

namespace morvalen::app {

// The settings window: four tab buttons over the certificate setup, proxy, mobile setup and
// security pages. Each presentation opens on the first page; Escape or Close closes it.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    enum Page { mitmSetup = 0, proxy = 1, mobileSetup = 2, security = 3 };

    SettingsDialog(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);

    // Shows the window on its first page (or brings it forward when it is open already).
    void present();
    int selectedTab() const { return tabs_->selected(); }
    void selectTab(int index) { tabs_->select(index); }
    SettingsTabBar& tabBar() { return *tabs_; }
    QWidget* currentPage() const { return pages_->currentWidget(); }

    MitmSetupPage& mitmSetupPage() { return *mitmSetup_; }
    ProxySettingsPage& proxyPage() { return *proxy_; }
    MobileSetupPage& mobileSetupPage() { return *mobileSetup_; }
    SecuritySettingsPage& securityPage() { return *security_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    SettingsTabBar* tabs_;
    QStackedWidget* pages_;
    MitmSetupPage* mitmSetup_;
    ProxySettingsPage* proxy_;
    MobileSetupPage* mobileSetup_;
    SecuritySettingsPage* security_;
};

}  // namespace morvalen::app
