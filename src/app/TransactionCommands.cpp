/*
 * Carries out the commands on exchanges: replay, copy, export and remove. Those for a single
 * exchange, apart from remove(), take an id, fetch the record through withTransaction() and act in
 * its callback, so they return before the work is done. Replay, copy and export report their
 * outcome through the message signal; remove() only passes the id to the session.
 */
#include "app/TransactionCommands.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>

#include "app/TransactionSummaryText.h"
#include "app/inspector/CurlCommand.h"
#include "app/inspector/HarFileName.h"
#include "storage/HARFiles.h"

namespace morvalen::app {

namespace {

void copyText(const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

// Returns an empty string when the user cancels, which the callers take as the end of the export.
QString askForHarFile(QWidget* parent, const QString& suggestedName) {
    return QFileDialog::getSaveFileName(parent, QObject::tr("Export as HAR"),
                                        QDir::home().filePath(suggestedName),
                                        QObject::tr("HTTP Archive (*.har)"));
}

}  // namespace

TransactionCommands::TransactionCommands(Core& core, QObject* parent) : QObject(parent), core_(core) {}

// Runs the action only if this object still exists and the exchange was found; an unknown id ends
// without a message. The check of self is what lets the callers' actions capture a plain this.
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
        // A command whose first character is '#' is one that reads its body from a file; rfind
        // with position 0 tests just that start, so a '#' further on, as in a URL, does not count.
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
    // The parent may be destroyed while the exchange is being fetched; the pointer is then null
    // and the file dialog opens without a parent.
    QPointer<QWidget> parent(dialogParent);
    withTransaction(id, [this, parent](const Transaction& transaction) {
        const QString file = askForHarFile(
            parent, QString::fromStdString(suggestedHarFileName(transaction.host(), transaction.method())));
        if (file.isEmpty()) return;
        const bool written = exportSingleTransactionHAR(transaction, file.toStdString());
        Q_EMIT message(written ? tr("Exported %1").arg(file) : tr("HAR export failed"));
    });
}

void TransactionCommands::exportAllAsHar(QWidget* dialogParent) {
    // The file is chosen before the exchanges are loaded, so a cancelled dialog costs no loading.
    const QString file = askForHarFile(dialogParent, QStringLiteral("session.har"));
    if (file.isEmpty()) return;
    QPointer<TransactionCommands> self(this);
    core_.session().loadListedTransactions([self, file](std::vector<Transaction> transactions) {
        // Writing needs nothing from this object, so the file is written even if it has gone
        // meanwhile; only the message depends on it.
        const bool written = exportHARFile(transactions, file.toStdString());
        if (self) Q_EMIT self->message(written ? tr("Exported %1").arg(file) : tr("HAR export failed"));
    });
}

void TransactionCommands::remove(const Uuid& id) { core_.session().removeTransaction(id); }

}  // namespace morvalen::app
