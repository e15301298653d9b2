#include "app/settings/MitmSetupPage.h"

namespace morvalen::app {

MitmSetupPage::MitmSetupPage(Core& core, SessionBridge& bridge, QWidget* parent)
    : QScrollArea(parent), core_(core), bridge_(bridge) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

}  // namespace morvalen::app
