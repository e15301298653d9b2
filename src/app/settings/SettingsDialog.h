#pragma once

#include <QDialog>

#include "app/SessionBridge.h"
#include "app/settings/SecuritySettingsPage.h"
#include "core/Core.h"

namespace morvalen::app {

// The settings, for now the security page alone in a window of its own.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);
    SecuritySettingsPage& securityPage() { return *security_; }

private:
    SecuritySettingsPage* security_;
};

}  // namespace morvalen::app
