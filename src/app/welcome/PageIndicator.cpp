#include "app/welcome/PageIndicator.h"

#include <QPainter>

namespace morvalen::app {

namespace {

constexpr int dot = 8;
constexpr int gap = 8;

}  // namespace

PageIndicator::PageIndicator(int pageCount, QWidget* parent) : QWidget(parent), pageCount_(pageCount) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PageIndicator::setCurrent(int page) {
    current_ = page;
    update();
}

QSize PageIndicator::sizeHint() const { return {pageCount_ * dot + (pageCount_ - 1) * gap, dot}; }

void PageIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int top = (height() - dot) / 2;
    for (int page = 0; page < pageCount_; ++page) {
        QColor colour = page == current_ ? QColor(0x0a, 0x84, 0xff) : QColor(Qt::gray);
        if (page != current_) colour.setAlphaF(0.5);
        painter.setBrush(colour);
        painter.drawEllipse(page * (dot + gap), top, dot, dot);
    }
}

}  // namespace morvalen::app
