#include "app/settings/SettingsDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace morvalen::app {

SettingsDialog::SettingsDialog(Core& core, SessionBridge& bridge, QWidget* parent)
    : QDialog(parent), security_(new SecuritySettingsPage(core, bridge, this)) {
    setWindowTitle(tr("Settings"));
    resize(640, 720);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(security_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
}

}  // namespace morvalen::app
