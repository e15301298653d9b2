#include "app/inspector/GrpcMessagesView.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/inspector/logic/BodyKind.h"

namespace morvalen::app {

namespace {

// Past this many items the tree stops listing fields: a message of 100,000 fields would make
// the window slow to build, and its bytes stay in the body's hex dump.
constexpr int kMaxListedItems = 20000;
// The value column shows this much of a long text; the detail shows all of it.
constexpr qsizetype kValueColumnCharacters = 200;
// The detail's hex dump of a message or field shows this many bytes at most.
constexpr std::size_t kDetailHexBytes = 64 * 1024;

enum Column { nameColumn, typeColumn, valueColumn };

QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.size() > kValueColumnCharacters) text = text.left(kValueColumnCharacters) + QStringLiteral("…");
    return text;
}

QString hexDetail(std::string_view bytes) {
    QString text = qText(hexDump(bytes, 0, std::min(bytes.size(), kDetailHexBytes)));
    if (bytes.size() > kDetailHexBytes) {
        text += QObject::tr("\n… %1 more bytes are in the body's hex dump below").arg(bytes.size() - kDetailHexBytes);
    }
    return text;
}

QString messageSummary(const GrpcView::Message& shown) {
    const GrpcMessage& message = shown.message;
    QString text = qText(byteSizeText(message.payload.size()));
    if (message.inflated) text += QObject::tr(", inflated from %1 bytes").arg(message.declaredLength);
    if (shown.json) {
        text += QStringLiteral("  ") + oneLine(qText(message.payload));
    } else {
        const std::size_t fields = shown.protobuf.fields.size();
        text += fields == 1 ? QObject::tr(", 1 field") : QObject::tr(", %1 fields").arg(fields);
    }
    return text;
}

}  // namespace

GrpcMessagesView::GrpcMessagesView(const Transaction& exchange, QWidget* parent)
    : QWidget(parent),
      transaction_(std::make_shared<const Transaction>(exchange)),
      status_(new QLabel(this)),
      tree_(new QTreeWidget(this)),
      detail_(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    auto* heading = new QLabel(tr("gRPC"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setText(tr("Decoding the messages…"));
    layout->addWidget(status_);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* split = new QSplitter(Qt::Horizontal, this);
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({tr("Message / Field"), tr("Type"), tr("Value")});
    tree_->setFont(fixed);
    tree_->setUniformRowHeights(true);
    tree_->setAccessibleName(tr("gRPC messages"));
    tree_->header()->setStretchLastSection(true);
    split->addWidget(tree_);
    detail_->setReadOnly(true);
    detail_->setFont(fixed);
    detail_->setPlaceholderText(tr("Select a message or field"));
    detail_->setAccessibleName(tr("Selected value"));
    split->addWidget(detail_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);
    setMinimumHeight(320);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { showSelected(); });
    connect(&decoding_, &QFutureWatcher<std::shared_ptr<const GrpcView>>::finished, this,
            [this] { show(decoding_.result()); });
    decoding_.setFuture(QtConcurrent::run([transaction = transaction_] {
        return std::make_shared<const GrpcView>(buildGrpcView(grpcExchangeInput(*transaction)));
    }));
}

void GrpcMessagesView::show(std::shared_ptr<const GrpcView> view) {
    view_ = std::move(view);
    if (view_->status) {
        const GrpcStatus& status = *view_->status;
        status_->setText(qText(grpcStatusLine(status)));
        const QColor colour = status.ok() ? QColor(0x2e, 0x9e, 0x4f) : QColor(0xd7, 0x3a, 0x31);
        status_->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    } else {
        status_->setText(transaction_->inProgress() ? tr("No grpc-status yet: the call has not ended")
                                                    : tr("No grpc-status in the record"));
        status_->setForegroundRole(QPalette::PlaceholderText);
    }
    addSide(view_->request, true, transaction_->requestBody());
    addSide(view_->response, false, transaction_->responseBody());
    for (int column : {nameColumn, typeColumn}) tree_->resizeColumnToContents(column);
    if (tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
    Q_EMIT ready();
}

void GrpcMessagesView::addSide(const GrpcView::Side& side, bool request, std::string_view body) {
    const QString arrow = request ? QStringLiteral("↑") : QStringLiteral("↓");
    const QString sideName = request ? tr("Request") : tr("Response");
    if (body.empty()) {
        addNote(nullptr, tr("%1 %2: no body").arg(arrow, sideName));
        return;
    }
    int number = 0;
    for (const GrpcView::Message& message : side.messages) {
        addMessage(message, tr("%1 %2 message %3").arg(arrow, sideName).arg(++number));
    }
    if (!side.note.empty()) addNote(nullptr, tr("%1 %2: %3").arg(arrow, sideName, qText(side.note)));
}

QTreeWidgetItem* GrpcMessagesView::addMessage(const GrpcView::Message& message, const QString& title) {
    auto* item = new QTreeWidgetItem(tree_);
    ++listedItems_;
    item->setText(nameColumn, title);
    QString type = message.json ? tr("JSON") : tr("protobuf");
    if (message.message.compressed) type += message.message.inflated ? tr(", inflated") : tr(", compressed");
    item->setText(typeColumn, type);
    item->setText(valueColumn, messageSummary(message));
    sources_[item] = ItemSource{&message, nullptr, {}};
    if (!message.message.note.empty()) addNote(item, qText(message.message.note));
    if (!message.json) {
        addFields(item, message, message.protobuf.fields);
        if (!message.protobuf.complete()) {
            addNote(item, tr("Not read further: %1").arg(qText(message.protobuf.error)));
        }
    }
    item->setExpanded(true);
    return item;
}

void GrpcMessagesView::addFields(QTreeWidgetItem* parent, const GrpcView::Message& message,
                                 const std::vector<ProtobufField>& fields) {
    for (const ProtobufField& field : fields) {
        if (listedItems_ >= kMaxListedItems) {
            addNote(parent, tr("Further fields are not listed; the body's hex dump holds them"));
            return;
        }
        auto* item = new QTreeWidgetItem(parent);
        ++listedItems_;
        item->setText(nameColumn, QString::number(field.number));
        item->setText(typeColumn, field.nested ? tr("message") : qText(wireTypeName(field.wireType)));
        item->setText(valueColumn, oneLine(qText(protobufValueText(field, message.message.payload))));
        sources_[item] = ItemSource{&message, &field, {}};
        if (field.nested) addFields(item, message, field.fields);
    }
}

QTreeWidgetItem* GrpcMessagesView::addNote(QTreeWidgetItem* parent, const QString& text) {
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    ++listedItems_;
    item->setText(nameColumn, QStringLiteral("⚠"));
    item->setText(valueColumn, text);
    item->setToolTip(valueColumn, text);
    sources_[item] = ItemSource{nullptr, nullptr, text};
    return item;
}

void GrpcMessagesView::showSelected() {
    const auto found = sources_.find(tree_->currentItem());
    if (found == sources_.end()) {
        detail_->clear();
        return;
    }
    const ItemSource& source = found->second;
    // Hex rows keep their width; text wraps.
    const auto show = [this](const QString& text, bool hex) {
        detail_->setLineWrapMode(hex ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        detail_->setPlainText(text);
    };
    if (source.message == nullptr) {
        show(source.text, false);
        return;
    }
    const std::string& payload = source.message->message.payload;
    if (source.field == nullptr) {
        if (source.message->json) {
            show(qText(*source.message->json), false);
        } else {
            show(hexDetail(payload), true);
        }
        return;
    }
    const ProtobufField& field = *source.field;
    QString text = tr("Field %1, %2\n").arg(field.number).arg(qText(wireTypeName(field.wireType)));
    if (field.wireType != WireType::len) {
        show(text + qText(protobufValueText(field, payload)), false);
        return;
    }
    const std::string_view bytes = std::string_view(payload).substr(field.valueOffset, field.valueLength);
    text += tr("%1\n\n").arg(qText(byteSizeText(bytes.size())));
    const bool printable = isPrintableText(bytes);
    show(text + (printable ? qText(bytes) : hexDetail(bytes)), !printable);
}

QWidget* withGrpcView(const Transaction& exchange, QWidget* sections, QPointer<GrpcMessagesView>& view) {
    auto* both = new QWidget();
    auto* layout = new QVBoxLayout(both);
    layout->setContentsMargins(0, 0, 0, 0);
    view = new GrpcMessagesView(exchange, both);
    layout->addWidget(view);
    layout->addWidget(sections);
    return both;
}

}  // namespace morvalen::app
