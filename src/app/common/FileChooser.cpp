#include "app/common/FileChooser.h"

#include <QDir>
#include <QFileDialog>

namespace morvalen::app {

SaveFileChooser saveFileDialog() {
    return [](QWidget* parent, const QString& title, const QString& suggestedName) {
        return QFileDialog::getSaveFileName(parent, title, QDir::home().filePath(suggestedName));
    };
}

OpenFileChooser openFileDialog() {
    return [](QWidget* parent, const QString& title) {
        return QFileDialog::getOpenFileName(parent, title, QDir::homePath());
    };
}

}  // namespace morvalen::app
