#pragma once

#include <QScrollArea>

#include "app/SessionBridge.h"
#include "core/Core.h"

namespace morvalen::app {

// Phones and tablets: the address to enter, the listen switch and the steps for iOS and Android.
class MobileSetupPage : public QScrollArea {
    Q_OBJECT
public:
    MobileSetupPage(Core& core, SessionBridge& bridge, QWidget* parent = nullptr);

private:
    Core& core_;
    SessionBridge& bridge_;
};

}  // namespace morvalen::app
