#include "app/settings/StepView.h"

#include <QHBoxLayout>

namespace morvalen::app {

StepView::StepView(int number, const QString& text, QWidget* parent)
    : QWidget(parent), text_(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* numberLabel = new QLabel(QStringLiteral("%1.").arg(number), this);
    QFont bold = numberLabel->font();
    bold.setWeight(QFont::DemiBold);
    numberLabel->setFont(bold);
    numberLabel->setFixedWidth(20);
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(numberLabel, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

}  // namespace morvalen::app
