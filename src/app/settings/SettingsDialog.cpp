#include "app/settings/SettingsDialog.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace morvalen::app {

SettingsDialog::SettingsDialog(Core& core, SessionBridge& bridge, QWidget* parent)
    : QDialog(parent),
      tabs_(new SettingsTabBar({tr("MITM Setup"), tr("Proxy"), tr("Mobile Setup"), tr("Security")}, this)),
      pages_(new QStackedWidget(this)),
      mitmSetup_(new MitmSetupPage(core, bridge, pages_)),
      proxy_(new ProxySettingsPage(core, bridge, pages_)),
      mobileSetup_(new MobileSetupPage(bridge, pages_)),
      security_(new SecuritySettingsPage(core, bridge, pages_)) {
    setWindowTitle(tr("Settings"));
    setMinimumSize(600, 500);
    setMaximumSize(900, 800);
    resize(700, 600);
    for (QWidget* page : {static_cast<QWidget*>(mitmSetup_), static_cast<QWidget*>(proxy_),
                          static_cast<QWidget*>(mobileSetup_), static_cast<QWidget*>(security_)}) {
        pages_->addWidget(page);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tabs_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addSpacing(12);
    layout->addWidget(divider);
    layout->addWidget(pages_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setContentsMargins(12, 6, 12, 12);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    connect(tabs_, &SettingsTabBar::selectedChanged, pages_, &QStackedWidget::setCurrentIndex);
}

void SettingsDialog::present() {
    if (!isVisible()) tabs_->select(mitmSetup);
    show();
    raise();
    activateWindow();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    // Return belongs to the field it was typed in (adding a whitelist entry, applying a URL): the
    // window has no default button for it to press, least of all a tab's.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace morvalen::app
