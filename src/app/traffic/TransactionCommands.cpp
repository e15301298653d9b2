#include "app/traffic/TransactionCommands.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include "app/inspector/logic/TransactionSummaryText.h"
#include "app/inspector/logic/CurlCommand.h"
#include "app/inspector/logic/HarFileName.h"
#include "storage/HARFileImport.h"
#include "storage/HARFiles.h"

namespace morvalen::app {

namespace {

void copyText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

}  // namespace

QString TransactionCommands::askForHarFile(QWidget* parent, const QString& suggestedName) const {
    return chooseSaveFile_(parent, tr("Export as HAR"), suggestedName);
}

TransactionCommands::TransactionCommands(Core& core, QObject* parent) : QObject(parent), core_(core) {}

void TransactionCommands::withTransaction(const Uuid& id,
                                          std::function<void(const Transaction&)> action) {
    QPointer<TransactionCommands> self(this);
    core_.database().fetchTransaction(id, [self, action = std::move(action)](
                                              std::optional<Transaction> transaction) {
        if (self && transaction) action(*transaction);
    });
}

void TransactionCommands::replay(const Uuid& id) {
    withTransaction(id, [this](const Transaction& transaction) {
        core_.replays().replay(transaction);
        Q_EMIT message(tr("Replaying %1").arg(QString::fromStdString(transaction.url())));
    });
}

void TransactionCommands::copyAsCurl(const Uuid& id) {
    withTransaction(id, [this](const Transaction& transaction) {
        const std::string command = generateCurlCommand(transaction);
        copyText(command);
        // A body that is not text is read from a file the user saves; the command says so too.
        Q_EMIT message(command.rfind('#', 0) == 0
                           ? tr("Copied as cURL: the body is read from %1").arg(QString::fromUtf8(kCurlBodyFileName.data(), static_cast<qsizetype>(kCurlBodyFileName.size())))
                           : tr("Copied as cURL"));
    });
}

void TransactionCommands::copySummary(const Uuid& id) {
    withTransaction(id, [this](const Transaction& transaction) {
        copyText(transactionSummaryText(transaction));
        Q_EMIT message(tr("Copied summary"));
    });
}

void TransactionCommands::exportAsHar(const Uuid& id, QWidget* dialogParent) {
    QPointer<QWidget> parent(dialogParent);
    withTransaction(id, [this, parent](const Transaction& transaction) {
        const QString file = askForHarFile(
            parent, QString::fromStdString(suggestedHarFileName(transaction.host(), transaction.method())));
        if (file.isEmpty()) return;
        withWebSocketMessages({transaction}, [self = QPointer(this), transaction,
                                              file](const WebSocketMessagesById& messages) {
            const bool written = exportSingleTransactionHAR(transaction, file.toStdString(), messages);
            if (self) Q_EMIT self->message(written ? tr("Exported %1").arg(file) : tr("HAR export failed"));
        });
    });
}

void TransactionCommands::exportAllAsHar(QWidget* dialogParent) {
    const QString file = askForHarFile(dialogParent, QStringLiteral("session.har"));
    if (file.isEmpty()) return;
    QPointer<TransactionCommands> self(this);
    core_.session().loadListedTransactions([self, file](std::vector<Transaction> transactions) {
        if (!self) return;
        auto listed = std::make_shared<std::vector<Transaction>>(std::move(transactions));
        self->withWebSocketMessages(*listed, [self, file, listed](const WebSocketMessagesById& messages) {
            const bool written = exportHARFile(*listed, file.toStdString(), messages);
            if (self) Q_EMIT self->message(written ? tr("Exported %1").arg(file) : tr("HAR export failed"));
        });
    });
}

// The stored messages of every WebSocket exchange among them (the database answers in the order
// asked, on the main thread), then the action; at once when there is none.
void TransactionCommands::withWebSocketMessages(
    const std::vector<Transaction>& transactions,
    std::function<void(const WebSocketMessagesById&)> action) {
    auto collected = std::make_shared<WebSocketMessagesById>();
    auto left = std::make_shared<std::size_t>(0);
    for (const Transaction& transaction : transactions) {
        if (transaction.webSocket()) ++*left;
    }
    if (*left == 0) {
        action(*collected);
        return;
    }
    auto shared = std::make_shared<std::function<void(const WebSocketMessagesById&)>>(std::move(action));
    for (const Transaction& transaction : transactions) {
        if (!transaction.webSocket()) continue;
        core_.database().fetchWebSocketMessages(
            transaction.id(), [collected, left, shared, id = transaction.id()](std::vector<WebSocketMessage> messages) {
                (*collected)[id] = std::move(messages);
                if (--*left == 0) (*shared)(*collected);
            });
    }
}

void TransactionCommands::importHar(QWidget* dialogParent) {
    const QString file = chooseOpenFile_(dialogParent, tr("Import HAR"));
    if (file.isEmpty()) return;
    QPointer<TransactionCommands> self(this);
    MainQueue& mainQueue = core_.mainQueue();
    core_.database().runOnDatabaseQueue([self, &mainQueue, path = file.toStdString()](SqliteConnection* db) {
        const HARFileImport outcome = importHARFile(db, path);
        mainQueue.post([self, outcome] {
            if (!self) return;
            Q_EMIT self->message(QString::fromStdString(outcome.summary));
            if (outcome.stored > 0) Q_EMIT self->imported();
        });
    });
}

void TransactionCommands::remove(const Uuid& id) { core_.session().removeTransaction(id); }

}  // namespace morvalen::app
