/*
 * Paints an emoji character centred on a transparent pixmap and hands it out either as an icon
 * with three sizes or as one pixmap matched to the screen's scaling.
 */
#include "app/common/EmojiIcon.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace morvalen::app {

namespace {

QPixmap drawn(const QString& character, int pixels) {
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font(QStringLiteral("Noto Color Emoji"));
    // Integer division rounds down: 64 gives 56 and 18 gives 15.
    font.setPixelSize(pixels * 7 / 8);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, character);
    painter.end();
    return pixmap;
}

}  // namespace

QIcon emojiIcon(const QString& character) {
    QIcon icon;
    // Drawn at the sizes trays ask for, so no size is a blurry scale of another.
    for (const int size : {18, 36, 64}) icon.addPixmap(drawn(character, size));
    return icon;
}

QPixmap emojiPixmap(const QString& character, int size) {
    const qreal ratio = qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
    // Drawn in device pixels: size 20 at a ratio of 1.5 gives 30 pixels, which the ratio set below
    // shows as 20 again.
    QPixmap pixmap = drawn(character, static_cast<int>(std::lround(size * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace morvalen::app
