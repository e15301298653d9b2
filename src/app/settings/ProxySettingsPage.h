#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>

#include "app/common/SessionBridge.h"
#include "app/settings/RetentionSettingsBox.h"
#include "core/Core.h"

namespace morvalen::app {

// The proxy page: the port, the listen address and whether the proxy runs, the two break-on
// switches, the verbose log switch and how much stored traffic is kept. Switches act at once;
// the session saves them.
class ProxySettingsPage : public QScrollArea {
    Q_OBJECT
public:
    ProxySettingsPage(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);

    QLabel& portLabel() { return *port_; }
    QLabel& listenAddressLabel() { return *listenAddress_; }
    QLabel& statusLabel() { return *status_; }
    QLabel& statusDot() { return *statusDot_; }
    QCheckBox& breakOnRequestsSwitch() { return *breakOnRequests_; }
    QCheckBox& breakOnResponsesSwitch() { return *breakOnResponses_; }
    QCheckBox& verboseLoggingSwitch() { return *verboseLogging_; }
    RetentionSettingsBox& retentionBox() { return *retention_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSessionState();

    SessionBridge& bridge_;
    QLabel* port_;
    QLabel* listenAddress_;
    QLabel* statusDot_;
    QLabel* status_;
    QCheckBox* breakOnRequests_;
    QCheckBox* breakOnResponses_;
    QCheckBox* verboseLogging_;
    RetentionSettingsBox* retention_;
};

}  // namespace morvalen::app
