/*
 * Lists the messages of one WebSocket exchange and shows the selected one as text, JSON or hex.
 * `messages_` holds each message by sequence number, while the list widget holds only those that
 * pass the filter; a row carries its sequence number, by which its message is found again.
 * addMessages() appends rows where it can and otherwise calls refill(), as a filter change does.
 * Selection and format changes both end in showSelected().
 */
#include "app/inspector/WebSocketMessagesView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

namespace morvalen::app {

namespace {

QString qText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The item data slot for a row's sequence number: addMessages() and refill() must both set it, as
// selectedMessage() finds the message by it.
constexpr int kSequenceRole = Qt::UserRole + 1;

}  // namespace

// Puts the messages above `sections` in a new widget that becomes the parent of both. The caller
// must take the returned widget over, as it has no parent yet. `view` is set to the new messages
// view and turns null when that is deleted.
QWidget* withMessagesView(const Transaction& exchange, QWidget* sections,
                          QPointer<WebSocketMessagesView>& view) {
    auto* both = new QWidget();
    auto* layout = new QVBoxLayout(both);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new WebSocketMessagesView(exchange, both);
    layout->addWidget(view);
    layout->addWidget(sections);
    return both;
}

// Two messages of 10 bytes in all sent, three of 40 received and close code 1000 read "↑ 2
// messages, 10 bytes sent   ↓ 3 messages, 40 bytes received   closed with 1000". Notes on left-out
// messages, a withheld message and a capture error follow on lines of their own.
QString webSocketSummaryText(const WebSocketSummary& summary, bool open) {
    QString text = QObject::tr("\u2191 %1 messages, %2 bytes sent   \u2193 %3 messages, %4 bytes received")
                       .arg(summary.sentMessages)
                       .arg(summary.sentBytes)
                       .arg(summary.receivedMessages)
                       .arg(summary.receivedBytes);
    // A close code wins over `open`; with neither, the text says nothing about the connection's
    // state.
    if (summary.closeCode) {
        text += QObject::tr("   closed with %1").arg(*summary.closeCode);
    } else if (open) {
        text += QObject::tr("   open");
    }
    if (summary.deflate) text += QObject::tr("   permessage-deflate");
    if (summary.messagesLeftOut > 0) {
        text += QObject::tr("\n%1 messages past the record's limit were counted, not kept")
                    .arg(summary.messagesLeftOut);
    }
    if (summary.blocked) text += QObject::tr("\nA message was withheld by the security monitor");
    if (!summary.captureError.empty()) text += "\n" + qText(summary.captureError);
    return text;
}

WebSocketMessagesView::WebSocketMessagesView(const Transaction& exchange, QWidget* parent)
    : QWidget(parent),
      exchangeId_(exchange.id()),
      summary_(new QLabel(this)),
      filter_(new QLineEdit(this)),
      list_(new QListWidget(this)),
      format_(new QComboBox(this)),
      content_(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    auto* heading = new QLabel(tr("Messages"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (exchange.webSocket()) {
        summary_->setText(webSocketSummaryText(*exchange.webSocket(), exchange.inProgress()));
    }
    layout->addWidget(summary_);

    filter_->setPlaceholderText(tr("Filter messages"));
    filter_->setClearButtonEnabled(true);
    filter_->setAccessibleName(tr("Filter messages"));
    layout->addWidget(filter_);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* split = new QSplitter(Qt::Horizontal, this);
    list_->setFont(fixed);
    // Lets the list measure one row and use that size for the others, which keeps long lists
    // quick; rows must therefore stay equally high.
    list_->setUniformItemSizes(true);
    list_->setAccessibleName(tr("Messages"));
    split->addWidget(list_);
    auto* detail = new QWidget(split);
    auto* detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto* formatRow = new QHBoxLayout();
    // The items carry the MessageFormat value, so the code goes by data and not by position, and
    // the entries can be put in another order.
    format_->addItem(tr("Text"), static_cast<int>(MessageFormat::text));
    format_->addItem(tr("JSON"), static_cast<int>(MessageFormat::json));
    format_->addItem(tr("Hex"), static_cast<int>(MessageFormat::hex));
    format_->setAccessibleName(tr("Show message as"));
    formatRow->addStretch(1);
    formatRow->addWidget(format_);
    detailLayout->addLayout(formatRow);
    content_->setReadOnly(true);
    content_->setFont(fixed);
    content_->setPlaceholderText(tr("Select a message"));
    detailLayout->addWidget(content_, 1);
    split->addWidget(detail);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
    setMinimumHeight(320);

    connect(filter_, &QLineEdit::textChanged, this, [this] { refill(); });
    connect(list_, &QListWidget::currentRowChanged, this, [this] {
        // A new selection opens in the format that suits it; the user's pick holds until then.
        if (const WebSocketMessage* message = selectedMessage()) {
            // Without the blocker, changing the format here would run showSelected() through the
            // combo box's signal, and then again below.
            const QSignalBlocker quiet(format_);
            format_->setCurrentIndex(format_->findData(static_cast<int>(defaultMessageFormat(*message))));
        }
        showSelected();
    });
    connect(format_, &QComboBox::currentIndexChanged, this, [this] { showSelected(); });
}

// Takes live and stored messages in whichever order the two arrive, and they may overlap. Messages
// of other exchanges are passed over, and of two with the same sequence number the first one
// stays.
void WebSocketMessagesView::addMessages(const std::vector<WebSocketMessage>& messages) {
    // Read before rows are added: a new row raises the scroll bar's maximum, and the list would no
    // longer count as being at its end.
    const bool follow = atBottom();
    const std::optional<std::uint64_t> lastBefore =
        messages_.empty() ? std::nullopt : std::optional(messages_.rbegin()->first);
    bool appendsOnly = true;
    std::vector<const WebSocketMessage*> added;
    for (const WebSocketMessage& message : messages) {
        if (message.transactionId != exchangeId_) continue;
        auto [at, inserted] = messages_.try_emplace(message.sequence, message);
        if (!inserted) continue;  // listed already (live, then loaded from the database)
        // With 5 to 8 listed, a batch of 9 and 10 can be appended, while a stored batch of 1 to 4
        // belongs above and needs a refill. The comparison is with the last message from before
        // the batch, so appending relies on the batch itself being in ascending order.
        if (lastBefore && message.sequence < *lastBefore) appendsOnly = false;
        // The pointer stays good while more messages go in, because a map does not move its
        // entries on insertion.
        added.push_back(&at->second);
    }
    if (added.empty()) return;
    if (!appendsOnly) {
        // refill() walks the map in sequence order, which puts the older messages in their place
        // among the rows.
        refill();
        return;
    }
    const std::string filter = filter_->text().toStdString();
    for (const WebSocketMessage* message : added) {
        if (!messageMatchesFilter(*message, filter)) continue;
        auto* item = new QListWidgetItem(qText(messageListLine(*message)), list_);
        item->setData(kSequenceRole, QVariant::fromValue<qulonglong>(message->sequence));
    }
    if (follow) list_->scrollToBottom();
}

// Rebuilds the rows from `messages_` under the current filter, keeping the selected message and a
// list scrolled to its end as they were.
void WebSocketMessagesView::refill() {
    const WebSocketMessage* selected = selectedMessage();
    const bool keepSelection = selected != nullptr;
    // The selection is remembered by sequence number, since clear() deletes the items and row
    // numbers shift with the filter.
    const std::uint64_t kept = keepSelection ? selected->sequence : 0;
    const bool follow = atBottom();
    const std::string filter = filter_->text().toStdString();
    list_->clear();
    for (const auto& [sequence, message] : messages_) {
        if (!messageMatchesFilter(message, filter)) continue;
        auto* item = new QListWidgetItem(qText(messageListLine(message)), list_);
        item->setData(kSequenceRole, QVariant::fromValue<qulonglong>(sequence));
        // When the filter hides the message that was selected, no row is picked in its place.
        if (keepSelection && kept == sequence) list_->setCurrentItem(item);
    }
    if (follow) list_->scrollToBottom();
    showSelected();
}

// Null when no row is current. The pointer leads into `messages_` and not into the list, so it
// outlasts the clearing of the rows.
const WebSocketMessage* WebSocketMessagesView::selectedMessage() const {
    const QListWidgetItem* item = list_->currentItem();
    if (item == nullptr) return nullptr;
    const auto found = messages_.find(item->data(kSequenceRole).toULongLong());
    return found == messages_.end() ? nullptr : &found->second;
}

void WebSocketMessagesView::showSelected() {
    const WebSocketMessage* message = selectedMessage();
    if (message == nullptr) {
        // With the text gone, the "Select a message" placeholder shows again.
        content_->clear();
        return;
    }
    const auto format = static_cast<MessageFormat>(format_->currentData().toInt());
    content_->setPlainText(qText(messageContent(*message, format)));
}

bool WebSocketMessagesView::atBottom() const {
    const QScrollBar* bar = list_->verticalScrollBar();
    // A list too short to scroll has value and maximum both at 0 and counts as being at the end,
    // so a list that fills up is followed from its first message.
    return bar->value() >= bar->maximum();
}

}  // namespace morvalen::app
