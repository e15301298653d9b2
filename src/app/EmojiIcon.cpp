#include "app/EmojiIcon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace morvalen::app {

QIcon emojiIcon(const QString& character) {
    QIcon icon;
    // Drawn at the sizes trays ask for, so no size is a blurry scale of another.
    for (const int size : {18, 36, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont font(QStringLiteral("Noto Color Emoji"));
        font.setPixelSize(size * 7 / 8);
        painter.setFont(font);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, character);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace morvalen::app
