#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "app/common/FileChooser.h"
#include "core/Core.h"
#include "storage/HARFiles.h"

class QWidget;

namespace morvalen::app {

// What the list offers for one exchange. Each fetches the whole record from the database first
// (the list holds summary rows only), so a command on a row that is gone does nothing.
class TransactionCommands : public QObject {
    Q_OBJECT
public:
    TransactionCommands(Core& core, QObject* parent = nullptr);

    void replay(const Uuid& id);
    void copyAsCurl(const Uuid& id);
    void copySummary(const Uuid& id);
    // Asks where to save, then writes a HAR document of the exchange.
    void exportAsHar(const Uuid& id, QWidget* dialogParent);
    // Every exchange of the session as one HAR document.
    void exportAllAsHar(QWidget* dialogParent);
    // Asks for a HAR file and stores its entries as exchanges (read and stored on the database's
    // queue); says on `message` how many, and emits `imported` when any were stored.
    void importHar(QWidget* dialogParent);
    // Drops the exchange from the session and deletes its stored record.
    void remove(const Uuid& id);
    // Where the exports ask for their file (tests answer for the user).
    void setSaveFileChooser(SaveFileChooser chooser) { chooseSaveFile_ = std::move(chooser); }
    void setOpenFileChooser(OpenFileChooser chooser) { chooseOpenFile_ = std::move(chooser); }

Q_SIGNALS:
    // A line for the status bar ("Copied as cURL", "HAR export failed: ...").
    void message(const QString& text);
    // Stored exchanges were added from outside the session (an imported file).
    void imported();

private:
    void withTransaction(const Uuid& id, std::function<void(const Transaction&)> action);
    void withWebSocketMessages(const std::vector<Transaction>& transactions,
                               std::function<void(const WebSocketMessagesById&)> action);

    QString askForHarFile(QWidget* parent, const QString& suggestedName) const;

    Core& core_;
    SaveFileChooser chooseSaveFile_ = saveFileDialog();
    OpenFileChooser chooseOpenFile_ = openFileDialog();
};

}  // namespace morvalen::app
