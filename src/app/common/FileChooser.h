#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace morvalen::app {

// Asks the user for a file to write, offering `suggestedName` in their home folder; "" when
// they cancel. Widgets that save take one, so tests can answer for the user.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title, const QString& suggestedName)>;
// Asks the user for a file to read; "" when they cancel.
using OpenFileChooser = std::function<QString(QWidget* parent, const QString& title)>;

// The platform's file dialogs.
SaveFileChooser saveFileDialog();
OpenFileChooser openFileDialog();

}  // namespace morvalen::app
