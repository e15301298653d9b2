/*
 * Draws an image in a widget whose height follows from its width. Layout and painting both go
 * through fitted(), so the room asked for and the picture drawn agree. The scaled pixmap is kept
 * between paints, together with the size it was made for.
 */
#include "app/inspector/ImagePreview.h"

#include <QPainter>

#include <algorithm>

namespace morvalen::app {

ImagePreview::ImagePreview(QImage image, int maximumHeight, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), maximumHeight_(maximumHeight) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize ImagePreview::fitted(int width) const {
    const QSize own = image_.size();
    // A null image has an empty size, which makes paintEvent() draw nothing.
    if (own.isEmpty()) return {};
    // An 800x600 image in width 1000 with maximum height 300 is fitted into 800x300 and comes out
    // as 400x300.
    return own.scaled(std::min(own.width(), std::max(width, 1)), std::min(own.height(), maximumHeight_),
                      Qt::KeepAspectRatio);
}

QSize ImagePreview::sizeHint() const { return fitted(image_.width()); }

QSize ImagePreview::minimumSizeHint() const { return {1, 1}; }

void ImagePreview::paintEvent(QPaintEvent*) {
    const QSize size = shownSize();
    if (size.isEmpty()) return;
    if (scaledFor_ != size) {
        // As many pixels as the screen has there (a high-density screen has more), at most the image's.
        const QSize pixels = (QSizeF(size) * devicePixelRatioF()).toSize().boundedTo(image_.size());
        scaled_ = QPixmap::fromImage(pixels == image_.size()
                                         ? image_
                                         : image_.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        scaledFor_ = size;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(QPoint(0, 0), size), scaled_);
}

}  // namespace morvalen::app
