/*
 * Lays out a bold, right-aligned number beside a wrapping text that takes the remaining width.
 */
#include "app/common/StepView.h"

#include <QHBoxLayout>

namespace morvalen::app {

StepView::StepView(int number, const QString& text, QWidget* parent)
    : QWidget(parent), number_(new QLabel(QStringLiteral("%1.").arg(number), this)), text_(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The bold font has to be set before the minimum width is measured below, because bold digits
    // can be wider.
    QFont bold = number_->font();
    bold.setBold(true);
    number_->setFont(bold);
    // Wide enough for two digits, so the texts of steps 9 and 10 line up.
    number_->setMinimumWidth(number_->fontMetrics().horizontalAdvance(QStringLiteral("00.")));
    number_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    text_->setWordWrap(true);
    // Plain text shows characters such as < literally instead of reading them as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(number_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
}

}  // namespace morvalen::app
