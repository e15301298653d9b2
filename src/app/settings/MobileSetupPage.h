#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>

#include <functional>
#include <vector>

#include "app/common/SessionBridge.h"
#include "app/common/StepView.h"
#include "setup/LanAddress.h"

namespace morvalen::app {

// Phones and tablets: the address to enter, the listen switch and the steps for iOS and Android.
// The address and the steps are worked out again each time the page is shown.
class MobileSetupPage : public QScrollArea {
    Q_OBJECT
public:
    explicit MobileSetupPage(SessionBridge& bridge, QWidget* parent = nullptr);

    // Where the interface list comes from: the machine's own (getifaddrs) by default.
    using InterfaceReader = std::function<std::vector<setup::InterfaceAddress>()>;
    void setInterfaceReader(InterfaceReader reader) { readInterfaces_ = std::move(reader); }

    QLabel& addressLabel() { return *address_; }
    QLabel& portLabel() { return *port_; }
    QCheckBox& listenSwitch() { return *listenOnAll_; }
    QLabel& readinessLabel() { return *readiness_; }
    QLabel& readinessHint() { return *readinessHint_; }
    const std::vector<StepView*>& steps() const { return steps_; }

    void detectLocalIP();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSessionState();
    void showSteps();
    std::uint16_t displayedPort() const;

    SessionBridge& bridge_;
    InterfaceReader readInterfaces_ = &setup::readInterfaceAddresses;
    QString localIP_;
    QLabel* address_;
    QLabel* port_;
    QCheckBox* listenOnAll_;
    QLabel* readiness_;
    QLabel* readinessHint_;
    std::vector<StepView*> steps_;  // iOS, then Android, in page order
    std::vector<QLabel*> troubleshooting_;
    std::vector<SignalConnection> observers_;
};

}  // namespace morvalen::app
