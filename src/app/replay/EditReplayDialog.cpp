#include "app/replay/EditReplayDialog.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

#include "app/inspector/logic/BodyKind.h"
#include "app/inspector/logic/PrettyBody.h"

namespace morvalen::app {

namespace {

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string toUtf8(const QString& text) { return text.toStdString(); }

QWidget* bar(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::AlternateBase);
    return widget;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

EditReplayDialog::EditReplayDialog(ReplayRunner& replays, QWidget* parent)
    : QDialog(parent),
      replays_(replays),
      method_(new QLineEdit(this)),
      url_(new QLineEdit(this)),
      rowsLayout_(new QVBoxLayout()),
      addHeader_(new QPushButton(tr("+ Add Header"), this)),
      body_(new QPlainTextEdit(this)),
      formatJson_(new QPushButton(tr("Format JSON"), this)),
      binaryBody_(new BinaryBodyEditor(this)),
      cancelTop_(new QPushButton(tr("Cancel"), this)),
      cancelBottom_(new QPushButton(tr("Cancel"), this)),
      send_(new QPushButton(tr("Send Request"), this)) {
    setWindowTitle(tr("Edit & Replay"));
    setWindowModality(Qt::WindowModal);
    resize(700, 600);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget* header = bar(this);
    auto* headerRow = new QHBoxLayout(header);
    auto* heading = new QLabel(tr("Edit & Replay Request"), header);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    headerRow->addWidget(heading);
    headerRow->addStretch(1);
    cancelTop_->setParent(header);
    headerRow->addWidget(cancelTop_);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(16);

    auto* requestLine = new QGroupBox(tr("Request Line"), content);
    auto* lineForm = new QFormLayout(requestLine);
    lineForm->setLabelAlignment(Qt::AlignRight);
    method_->setPlaceholderText(QStringLiteral("GET"));
    method_->setFont(fixed);
    method_->setFixedWidth(100);
    url_->setPlaceholderText(QStringLiteral("https://api.example.com/v1/items"));
    url_->setFont(fixed);
    lineForm->addRow(tr("Method:"), method_);
    lineForm->addRow(tr("URL:"), url_);
    column->addWidget(requestLine);

    auto* headersBox = new QGroupBox(tr("Headers"), content);
    auto* headersColumn = new QVBoxLayout(headersBox);
    rowsLayout_->setSpacing(4);
    headersColumn->addLayout(rowsLayout_);
    auto* addRow = new QHBoxLayout();
    addHeader_->setParent(headersBox);
    addRow->addWidget(addHeader_);
    addRow->addStretch(1);
    headersColumn->addLayout(addRow);
    column->addWidget(headersBox);

    auto* bodyBox = new QGroupBox(tr("Request Body"), content);
    auto* bodyColumn = new QVBoxLayout(bodyBox);
    body_->setParent(bodyBox);
    body_->setFont(fixed);
    body_->setMinimumHeight(200);
    body_->setMaximumHeight(300);
    bodyColumn->addWidget(body_);
    binaryBody_->setParent(bodyBox);
    binaryBody_->hide();
    bodyColumn->addWidget(binaryBody_);
    auto* formatRow = new QHBoxLayout();
    formatJson_->setParent(bodyBox);
    formatRow->addWidget(formatJson_);
    formatRow->addStretch(1);
    bodyColumn->addLayout(formatRow);
    column->addWidget(bodyBox);
    column->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    layout->addWidget(divider(this));
    QWidget* footer = bar(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->addStretch(1);
    cancelBottom_->setParent(footer);
    footerRow->addWidget(cancelBottom_);
    send_->setParent(footer);
    send_->setDefault(true);  // Return sends; Escape rejects the dialog
    footerRow->addWidget(send_);
    layout->addWidget(footer);

    // Return in a line edit must send, not insert; the body editor keeps its own Return.
    for (QPushButton* button : {addHeader_, formatJson_, cancelTop_, cancelBottom_}) button->setAutoDefault(false);
    connect(cancelTop_, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancelBottom_, &QPushButton::clicked, this, &QDialog::reject);
    connect(addHeader_, &QPushButton::clicked, this, [this] {
        rows_.push_back(KeyValue{});
        addRowEditors(rows_.back());
        orderTabs();
        rowEditors_.back().name->setFocus();
    });
    connect(formatJson_, &QPushButton::clicked, this, &EditReplayDialog::formatJson);
    connect(send_, &QPushButton::clicked, this, &EditReplayDialog::sendRequest);
}

void EditReplayDialog::openFor(const Transaction& transaction) {
    method_->setText(fromUtf8(transaction.method()));
    url_->setText(fromUtf8(transaction.url()));
    setRows(app::headerRows(transaction.requestHeaders()));
    const auto record = std::make_shared<const Transaction>(transaction);
    recordedBody_ = std::shared_ptr<const std::string>(record, &record->requestBody());
    const BodyFacts facts = bodyFacts(*recordedBody_, transaction.requestHeaders(), transaction.requestBodyCut(),
                                      transaction.bodiesKeptAsText());
    // Text would lose what is not text, and a cut body is too large to edit as text anyway.
    editsBinary_ = facts.binary || facts.truncated;
    body_->setVisible(!editsBinary_);
    formatJson_->setVisible(!editsBinary_);
    binaryBody_->setVisible(editsBinary_);
    if (editsBinary_) {
        body_->clear();
        recordedText_.clear();
        QString kept = tr("%1 body, %2: Send Request sends these bytes as recorded.")
                           .arg(facts.binary ? tr("Binary") : tr("Text"),
                                QString::fromStdString(byteSizeText(recordedBody_->size())));
        if (facts.truncated) {
            const std::string_view cut = bodyCutNote(transaction.requestBodyCut());
            kept = tr("%1\nThe record keeps only the first part of this body: Send Request sends that part; "
                      "Replace from File… sends the whole body.")
                       .arg(cut.empty() ? tr("[Body truncated]") : fromUtf8(std::string(cut)));
        }
        const QString lost = facts.lossy ? tr("An earlier version recorded this body as text and lost the bytes that "
                                              "were not UTF-8: replace it from a file to send it.")
                                         : QString();
        binaryBody_->load(recordedBody_, kept, lost);
    } else {
        body_->setPlainText(fromUtf8(*recordedBody_));
        recordedText_ = body_->toPlainText();
    }
    orderTabs();
    open();
    // Each opening starts at the top with the method to edit, wherever the last one was left.
    method_->setFocus(Qt::OtherFocusReason);
    scroll_->verticalScrollBar()->setValue(0);
}

void EditReplayDialog::setRows(std::vector<KeyValue> rows) {
    for (const RowEditors& editors : rowEditors_) delete editors.line;
    rowEditors_.clear();
    rows_ = std::move(rows);
    for (const KeyValue& row : rows_) addRowEditors(row);
}

void EditReplayDialog::addRowEditors(const KeyValue& row) {
    auto* widget = new QWidget(this);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* name = new QLineEdit(fromUtf8(row.key), widget);
    name->setPlaceholderText(tr("Header Name"));
    name->setFont(fixed);
    auto* value = new QLineEdit(fromUtf8(row.value), widget);
    value->setPlaceholderText(tr("Header Value"));
    value->setFont(fixed);
    auto* remove = new QPushButton(QStringLiteral("🗑"), widget);
    remove->setFlat(true);
    remove->setAutoDefault(false);
    remove->setToolTip(tr("Remove this header"));
    line->addWidget(name, 2);
    line->addWidget(new QLabel(QStringLiteral(":"), widget));
    line->addWidget(value, 3);
    line->addWidget(remove);
    rowsLayout_->addWidget(widget);
    rowEditors_.push_back({widget, name, value, remove});

    // The row is found by its id: rows before it may have been removed meanwhile.
    const Uuid id = row.id;
    const auto rowOf = [this, id]() -> KeyValue* {
        const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const KeyValue& r) { return r.id == id; });
        return found != rows_.end() ? &*found : nullptr;
    };
    connect(name, &QLineEdit::textChanged, this, [rowOf](const QString& text) {
        if (KeyValue* edited = rowOf()) edited->key = toUtf8(text);
    });
    connect(value, &QLineEdit::textChanged, this, [rowOf](const QString& text) {
        if (KeyValue* edited = rowOf()) edited->value = toUtf8(text);
    });
    connect(remove, &QPushButton::clicked, this, [this, id] { removeRow(id); });
}

void EditReplayDialog::removeRow(const Uuid& id) {
    for (std::size_t index = 0; index < rows_.size();) {
        if (rows_[index].id == id) {
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
            rowEditors_[index].line->deleteLater();  // its button is the one being clicked
            rowEditors_.erase(rowEditors_.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            ++index;
        }
    }
}

void EditReplayDialog::formatJson() {
    std::string body = toUtf8(body_->toPlainText());
    if (validateAndFormatJSON(body)) body_->setPlainText(fromUtf8(body));
}

std::optional<std::string> EditReplayDialog::bodyToSend() {
    if (!editsBinary_) {
        const QString text = body_->toPlainText();
        // Untouched, the body goes as recorded: the text editor would turn CR LF into LF.
        return text == recordedText_ ? *recordedBody_ : toUtf8(text);
    }
    const BinaryBodyEditor::Replacement replacement = binaryBody_->replacement();
    if (!replacement.problem.isEmpty()) {
        binaryBody_->showProblem(replacement.problem);
        return std::nullopt;
    }
    return replacement.bytes ? *replacement.bytes : *recordedBody_;
}

void EditReplayDialog::sendRequest() {
    std::optional<std::string> body = bodyToSend();
    if (!body) return;  // the reason is shown beside the body; the dialog stays open
    replays_.send(toUtf8(method_->text()), toUtf8(url_->text()), headerFields(rows_), std::move(*body));
    accept();
}

void EditReplayDialog::orderTabs() {
    std::vector<QWidget*> chain = {cancelTop_, method_, url_};
    for (const RowEditors& editors : rowEditors_) chain.insert(chain.end(), {editors.name, editors.value, editors.remove});
    chain.insert(chain.end(), {addHeader_, body_, &binaryBody_->replaceButton(), &binaryBody_->editHexButton(),
                               &binaryBody_->useOriginalButton(), &binaryBody_->hexEditor(), formatJson_,
                               cancelBottom_, send_});
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace morvalen::app
