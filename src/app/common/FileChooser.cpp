/*
 * Builds two callbacks that open modal file dialogs in the user's home folder and return the
 * chosen path, or an empty string on cancel. The save callback takes its default extension and its
 * filter from the suffix of the suggested name, so "traffic.har" sets up the whole dialog.
 */
#include "app/common/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace morvalen::app {

namespace {

// The comparison is case-sensitive. An unlisted suffix gives an empty list, and the caller then
// leaves the dialog's own filters in place.
QStringList nameFiltersFor(const QString& suffix) {
    if (suffix == QLatin1String("har")) return {QObject::tr("HTTP Archive (*.har)")};
    if (suffix == QLatin1String("json")) return {QObject::tr("JSON (*.json)")};
    if (suffix == QLatin1String("csv")) return {QObject::tr("Comma-separated values (*.csv)")};
    return {};
}

}  // namespace

SaveFileChooser saveFileDialog() {
    return [](QWidget* parent, const QString& title, const QString& suggestedName) {
        QFileDialog dialog(parent, title, QDir::home().filePath(suggestedName));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension gets the format's (before the overwrite question).
        const QString suffix = QFileInfo(suggestedName).suffix();
        dialog.setDefaultSuffix(suffix);
        if (const QStringList filters = nameFiltersFor(suffix); !filters.isEmpty()) dialog.setNameFilters(filters);
        if (dialog.exec() != QDialog::Accepted) return QString();
        // value(0) gives an empty string for an empty list, where indexing would be out of bounds.
        return dialog.selectedFiles().value(0);
    };
}

OpenFileChooser openFileDialog() {
    return [](QWidget* parent, const QString& title) {
        return QFileDialog::getOpenFileName(parent, title, QDir::homePath());
    };
}

}  // namespace morvalen::app
