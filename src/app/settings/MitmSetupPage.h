#pragma once

#include <QScrollArea>

#include "app/SessionBridge.h"
#include "core/Core.h"

namespace morvalen::app {

// HTTPS interception setup: the root's file, trusting it in this machine's stores, checking and removing that trust, the proxy test, curl.
class MitmSetupPage : public QScrollArea {
    Q_OBJECT
public:
    MitmSetupPage(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);

private:
    Core& core_;
    SessionBridge& bridge_;
};

}  // namespace morvalen::app
