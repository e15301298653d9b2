#include "app/intercept/BreakpointEditor.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/inspector/logic/BodyKind.h"
#include "app/inspector/logic/PrettyBody.h"

namespace morvalen::app {

namespace {

constexpr const char* problemStyle = "QLineEdit { border: 1px solid #d73a31; }";

QFont monospacedFont(double scale = 1.0) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (scale != 1.0) font.setPointSizeF(font.pointSizeF() * scale);
    return font;
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFixedWidth(90);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

BreakpointEditor::BreakpointEditor(QWidget* parent)
    : QWidget(parent),
      scroll_(new QScrollArea(this)),
      requestRow_(new QWidget(this)),
      responseRow_(new QWidget(this)),
      method_(new QLineEdit(this)),
      url_(new QLineEdit(this)),
      status_(new QLineEdit(this)),
      responseUrl_(new QLabel(this)),
      headers_(new HeaderRowsEditor(this)),
      pretty_(new QCheckBox(tr("Pretty"), this)),
      prettyTools_(new QWidget(this)),
      reformat_(new QPushButton(tr("Reformat"), this)),
      validate_(new QPushButton(tr("Validate JSON"), this)),
      body_(new QPlainTextEdit(this)),
      binaryBody_(new BinaryBodyEditor(this)),
      problems_(new QLabel(this)),
      forward_(new QPushButton(tr("Forward"), this)),
      drop_(new QPushButton(tr("Drop"), this)),
      next_(new QPushButton(tr("Next"), this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* form = new QWidget(scroll_);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(16, 0, 16, 12);
    layout->setSpacing(12);

    // A request: method and URL, both editable.
    auto* requestLayout = new QVBoxLayout(requestRow_);
    requestLayout->setContentsMargins(0, 0, 0, 0);
    auto* methodLine = new QHBoxLayout;
    method_->setPlaceholderText(QStringLiteral("METHOD"));
    method_->setFont(monospacedFont());
    method_->setFixedWidth(110);
    methodLine->addWidget(fieldLabel(tr("Method:"), requestRow_));
    methodLine->addWidget(method_);
    methodLine->addStretch();
    auto* urlLine = new QHBoxLayout;
    url_->setPlaceholderText(QStringLiteral("URL"));
    url_->setFont(monospacedFont());
    urlLine->addWidget(fieldLabel(tr("URL:"), requestRow_));
    urlLine->addWidget(url_, 1);
    requestLayout->addLayout(methodLine);
    requestLayout->addLayout(urlLine);
    layout->addWidget(requestRow_);

    // A response: the status code; its method and URL are the request's and stay as they are.
    auto* responseLayout = new QVBoxLayout(responseRow_);
    responseLayout->setContentsMargins(0, 0, 0, 0);
    auto* statusLine = new QHBoxLayout;
    status_->setPlaceholderText(QStringLiteral("200"));
    status_->setFont(monospacedFont());
    status_->setFixedWidth(80);
    statusLine->addWidget(fieldLabel(tr("Status Code:"), responseRow_));
    statusLine->addWidget(status_);
    statusLine->addStretch();
    auto* responseUrlLine = new QHBoxLayout;
    responseUrl_->setFont(monospacedFont());
    responseUrl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    responseUrl_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    responseUrlLine->addWidget(fieldLabel(tr("URL:"), responseRow_));
    responseUrlLine->addWidget(responseUrl_, 1);
    responseLayout->addLayout(statusLine);
    responseLayout->addLayout(responseUrlLine);
    layout->addWidget(responseRow_);

    layout->addWidget(heading(tr("Headers"), this));
    layout->addWidget(headers_);

    layout->addWidget(new QLabel(tr("Body"), this));
    pretty_->setChecked(true);
    layout->addWidget(pretty_);
    auto* toolsLayout = new QHBoxLayout(prettyTools_);
    toolsLayout->setContentsMargins(0, 0, 0, 0);
    toolsLayout->setSpacing(8);
    for (QPushButton* button : {reformat_, validate_}) {
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        button->setFont(font);
        toolsLayout->addWidget(button);
    }
    reformat_->setToolTip(tr("Re-pretty-print the current body"));
    validate_->setToolTip(tr("Parse and pretty-print if valid JSON"));
    toolsLayout->addStretch();
    layout->addWidget(prettyTools_);
    // The switch shows the tools; it reformats nothing by itself.
    connect(pretty_, &QCheckBox::toggled, prettyTools_, &QWidget::setVisible);
    connect(reformat_, &QPushButton::clicked, this, &BreakpointEditor::reformat);
    connect(validate_, &QPushButton::clicked, this, &BreakpointEditor::validateJson);
    body_->setFont(monospacedFont(0.9));
    body_->setMinimumHeight(120);
    body_->setMaximumHeight(200);
    body_->setTabChangesFocus(true);
    layout->addWidget(body_);
    binaryBody_->hide();
    layout->addWidget(binaryBody_);

    problems_->setStyleSheet(QStringLiteral("color: #d73a31;"));
    problems_->setWordWrap(true);
    problems_->setVisible(false);
    layout->addWidget(problems_);

    scroll_->setWidget(form);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll_, 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(16, 8, 16, 12);
    actions->setSpacing(12);
    forward_->setDefault(true);
    const QString forwardKeys = QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText);
    forward_->setText(tr("Forward (%1)").arg(forwardKeys));
    forward_->setToolTip(tr("Forward (%1)").arg(forwardKeys));
    drop_->setStyleSheet(QStringLiteral("color: #d73a31;"));
    actions->addWidget(forward_);
    actions->addWidget(drop_);
    actions->addWidget(next_);
    actions->addStretch();
    outer->addLayout(actions);
    connect(forward_, &QPushButton::clicked, this, &BreakpointEditor::forwardClicked);
    connect(drop_, &QPushButton::clicked, this, &BreakpointEditor::dropClicked);
    connect(next_, &QPushButton::clicked, this, &BreakpointEditor::nextClicked);
    // Active while the editor is shown, wherever the focus is in the window.
    for (const auto key : {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &BreakpointEditor::forwardClicked);
    }
    showKind(PausedRequestType::request);
}

void BreakpointEditor::showKind(PausedRequestType type) {
    requestRow_->setVisible(type == PausedRequestType::request);
    responseRow_->setVisible(type == PausedRequestType::response);
}

void BreakpointEditor::load(const PausedRequest& item) {
    item_ = item;
    const BreakpointEditorFields fields = loadFromPaused(item);
    showKind(item.type);
    method_->setText(QString::fromStdString(fields.editMethod));
    url_->setText(QString::fromStdString(fields.editURL));
    url_->setCursorPosition(0);
    status_->setText(QString::fromStdString(fields.editStatusCode));
    responseUrl_->setText(QString::fromStdString(fields.editURL));
    responseUrl_->setToolTip(responseUrl_->text());
    headers_->setRows(fields.editHeaders);
    binary_ = fields.binaryBody;
    body_->setVisible(!binary_);
    pretty_->setVisible(!binary_);
    prettyTools_->setVisible(!binary_ && pretty_->isChecked());
    binaryBody_->setVisible(binary_);
    loadedBody_ = fields.editBody;
    body_->setPlainText(QString::fromStdString(loadedBody_));
    loadedText_ = body_->toPlainText();
    if (binary_) {
        QString note = tr("Binary body, %1").arg(QString::fromStdString(byteSizeText(item.body.size())));
        if (const std::string coding = headerValue(item.headers, "content-encoding"); !coding.empty()) {
            note += tr(" (decoded from %1)").arg(QString::fromStdString(coding));
        }
        binaryBody_->load(std::make_shared<const std::string>(item.body), note + tr(": forwarded as received."));
    }
    showProblems({});
    // Each item opens at its top: its method, URL or status first, not where the last one was left.
    scroll_->verticalScrollBar()->setValue(0);
}

BreakpointEditorFields BreakpointEditor::fields() const {
    BreakpointEditorFields fields;
    fields.editMethod = method_->text().toStdString();
    fields.editURL = item_ && item_->type == PausedRequestType::response ? item_->url : url_->text().toStdString();
    fields.editStatusCode = status_->text().toStdString();
    fields.editHeaders = headers_->rows();
    fields.binaryBody = binary_;
    if (binary_) {
        switch (binaryBody_->mode()) {
        case BinaryBodyEditor::Mode::original:
            break;
        case BinaryBodyEditor::Mode::file:
            fields.replacedBody = binaryBody_->fileBytes();
            break;
        case BinaryBodyEditor::Mode::hex:
            fields.editHex = binaryBody_->hexText();
            break;
        }
        return fields;
    }
    const QString text = body_->toPlainText();
    fields.editBody = text == loadedText_ ? loadedBody_ : text.toStdString();
    return fields;
}

void BreakpointEditor::showProblems(const std::vector<EditorProblem>& problems) {
    using Field = EditorProblem::Field;
    QStringList lines;
    QString bodyProblem;
    std::vector<std::pair<Uuid, bool>> headerMarks;
    bool method = false, url = false, status = false;
    for (const EditorProblem& problem : problems) {
        if (problem.field == Field::body) {
            bodyProblem = QString::fromStdString(problem.message);  // shown under the hex itself
            continue;
        }
        lines << QString::fromStdString(problem.message);
        method |= problem.field == Field::method;
        url |= problem.field == Field::url;
        status |= problem.field == Field::statusCode;
        if (problem.row) headerMarks.emplace_back(*problem.row, problem.field == Field::headerName);
    }
    method_->setStyleSheet(method ? problemStyle : "");
    url_->setStyleSheet(url ? problemStyle : "");
    status_->setStyleSheet(status ? problemStyle : "");
    headers_->markProblems(headerMarks);
    binaryBody_->showProblem(bodyProblem);
    problems_->setText(lines.join(QLatin1Char('\n')));
    problems_->setVisible(!lines.isEmpty());
}

void BreakpointEditor::setNextVisible(bool visible) { next_->setVisible(visible); }

void BreakpointEditor::reformat() {
    const PrettyBody pretty = detectPrettyBody(body_->toPlainText().toStdString(), headerFields(headers_->rows()));
    if (pretty.format) body_->setPlainText(QString::fromStdString(pretty.text));
}

void BreakpointEditor::validateJson() {
    std::string body = body_->toPlainText().toStdString();
    if (validateAndFormatJSON(body)) body_->setPlainText(QString::fromStdString(body));
}

}  // namespace morvalen::app
