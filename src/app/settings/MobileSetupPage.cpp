#include "app/settings/MobileSetupPage.h"

namespace morvalen::app {

MobileSetupPage::MobileSetupPage(Core& core, SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), core_(core), bridge_(bridge) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

}  // namespace morvalen::app
