/*
 * Moves whole bodies between memory and disk and reports failure as the file object's error text
 * instead of throwing. Writing becomes visible at the destination only on commit, and reading is
 * bounded by the caller's limit.
 */
#include "app/inspector/BodyFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "app/inspector/logic/BodyKind.h"

namespace morvalen::app {

QString writeBodyFile(const QString& path, std::string_view bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // A short write counts as a failure too, so a partial body is never committed.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // Commit can still fail after every byte was accepted, so its result decides success.
    if (!file.commit()) return file.errorString();
    return {};
}

BodyFileRead readBodyFile(const QString& path, std::size_t maxBytes) {
    BodyFileRead read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.error = file.errorString();
        return read;
    }
    // Read one byte past the limit: a file that grows meanwhile is still refused.
    const QByteArray contents = file.read(static_cast<qint64>(maxBytes) + 1);
    // The read error is checked before the size. With a limit of 10, up to 11 bytes are read: 10
    // pass and 11 are refused. On either failure bytes stays empty.
    if (file.error() != QFileDevice::NoError) {
        read.error = file.errorString();
    } else if (static_cast<std::size_t>(contents.size()) > maxBytes) {
        read.error = QObject::tr("%1 is larger than %2")
                         .arg(QFileInfo(path).fileName(), QString::fromStdString(byteSizeText(maxBytes)));
    } else {
        read.bytes.assign(contents.constData(), static_cast<std::size_t>(contents.size()));
    }
    return read;
}

}  // namespace morvalen::app
