#pragma once

#include <QIcon>
#include <QString>

namespace morvalen::app {

// An icon showing one character (an emoji) drawn from the colour emoji font, for the tray.
QIcon emojiIcon(const QString& character);

}  // namespace morvalen::app
