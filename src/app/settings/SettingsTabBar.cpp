#include "app/settings/SettingsTabBar.h"

#include <QHBoxLayout>

namespace morvalen::app {

SettingsTabBar::SettingsTabBar(const QStringList& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 0);
    row->setSpacing(4);
    for (int index = 0; index < titles.size(); ++index) {
        auto* button = new QPushButton(titles[index], this);
        button->setCheckable(true);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { padding: 8px 12px; border: none; border-radius: 6px; font-size: 13px;"
            " color: palette(placeholder-text); background: transparent; }"
            "QPushButton:checked { color: palette(window-text);"
            " background: rgba(10, 132, 255, 26); }"));
        group_->addButton(button, index);
        buttons_.push_back(button);
        row->addWidget(button);
    }
    row->addStretch(1);
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idClicked, this, [this](int index) { Q_EMIT selectedChanged(index); });
    select(0);
}

void SettingsTabBar::select(int index) {
    if (QAbstractButton* button = group_->button(index)) {
        button->setChecked(true);
        Q_EMIT selectedChanged(index);
    }
}

}  // namespace morvalen::app
