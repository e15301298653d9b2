#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace morvalen::app {

// An icon showing one character (an emoji) drawn from the colour emoji font, for the tray.
QIcon emojiIcon(const QString& character);
// The character drawn into a transparent square of `size` logical pixels, sharp on screens
// with a scale factor.
QPixmap emojiPixmap(const QString& character, int size);

}  // namespace morvalen::app
