/*
 * Switches a stack between a hint and a read-only text view. showTransaction() turns the exchange
 * into summary text, cuts it to a limit and brings the matching page forward.
 */
#include "app/InspectorPane.h"

#include <QFontDatabase>
#include <QVBoxLayout>

#include "app/TransactionSummaryText.h"

namespace morvalen::app {

InspectorPane::InspectorPane(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), text_(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QLabel(tr("Inspector"), this);
    header->setContentsMargins(10, 10, 10, 8);
    header->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(header);
    layout->addWidget(stack_);
    auto* hint = new QLabel(tr("Select a request to inspect"), this);
    hint->setAlignment(Qt::AlignCenter);
    hint->setForegroundRole(QPalette::PlaceholderText);
    // The order of the two addWidget calls matters: showTransaction() selects the hint as index 0
    // and the text as index 1.
    stack_->addWidget(hint);
    text_->setReadOnly(true);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    stack_->addWidget(text_);
}

void InspectorPane::showTransaction(const std::optional<Transaction>& transaction) {
    if (!transaction) {
        text_->clear();
        stack_->setCurrentIndex(0);
        return;
    }
    // A text view lays out every line it holds; beyond a few MiB the window would stall.
    constexpr std::size_t shownLimit = 1 << 20;
    // The size is taken before the cut so that the last line can tell the rest: a text of
    // 1,500,000 bytes keeps its first 1,048,576 and reports 451,424 more.
    std::string text = transactionSummaryText(*transaction);
    if (text.size() > shownLimit) {
        const std::size_t total = text.size();
        text.resize(shownLimit);
        text += "\n… (" + std::to_string(total - shownLimit) + " more bytes not shown)";
    }
    text_->setPlainText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    stack_->setCurrentIndex(1);
}

}  // namespace morvalen::app
