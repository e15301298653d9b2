#include "app/window/StatusPill.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace morvalen::app {

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent), dot_(new QLabel(this)), label_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 10, 3);
    layout->setSpacing(6);
    dot_->setFixedSize(10, 10);
    layout->addWidget(dot_);
    layout->addWidget(label_);
    QFont font = label_->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label_->setFont(font);
}

void StatusPill::setState(const QString& text, const QColor& dot, const QColor& background,
                      bool emphasised) {
    label_->setText(text);
    QFont font = label_->font();
    font.setBold(emphasised);
    label_->setFont(font);
    dot_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 5px;").arg(dot.name()));
    background_ = background;
    update();
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background_);
    painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), height() / 2.0, height() / 2.0);
}

void StatusPill::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

}  // namespace morvalen::app
