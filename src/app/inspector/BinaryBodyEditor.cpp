/*
 * Lets the user keep a binary body, swap it for a file's bytes or retype it as hex. The three
 * actions prepare their data and then call setMode, which derives the note, the visible widgets
 * and the enabled buttons from the mode and shown_. The actions emit edited() after that, so a
 * listener sees the finished state. The owner calls load first and later asks replacement() for
 * the outcome, which is worked out from the current mode at that moment.
 */
#include "app/inspector/BinaryBodyEditor.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/inspector/BodyFile.h"
#include "app/inspector/logic/BodyKind.h"
#include "app/inspector/logic/HexText.h"

namespace morvalen::app {

namespace {

// The dump shows about one page of hex rows; the bytes sent are all of them.
constexpr std::size_t dumpBytes = 256 * 1024;

// The type selector keeps the border on the editor itself, so its scroll bars do not get one too.
constexpr const char* problemBorder = "QPlainTextEdit { border: 1px solid #d73a31; }";

QString sizeText(std::size_t bytes) { return QString::fromStdString(byteSizeText(bytes)); }

}  // namespace

BinaryBodyEditor::BinaryBodyEditor(QWidget* parent)
    : QWidget(parent),
      note_(new QLabel(this)),
      replace_(new QPushButton(tr("Replace from File…"), this)),
      editHex_(new QPushButton(tr("Edit as Hex"), this)),
      useOriginal_(new QPushButton(tr("Use Original"), this)),
      dump_(new PagedTextView(this)),
      hexEditor_(new QPlainTextEdit(this)),
      problem_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    note_->setTextFormat(Qt::PlainText);
    note_->setWordWrap(true);
    layout->addWidget(note_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    for (QPushButton* button : {replace_, editHex_, useOriginal_}) {
        button->setAutoDefault(false);  // Return in the dialog still sends
        buttons->addWidget(button);
    }
    replace_->setToolTip(tr("Send the bytes of a file instead"));
    useOriginal_->setToolTip(tr("Send the original bytes again"));
    buttons->addStretch(1);
    layout->addLayout(buttons);

    dump_->setMaximumTextHeight(200);
    layout->addWidget(dump_);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(fixed.pointSizeF() * 0.9);
    hexEditor_->setFont(fixed);
    hexEditor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    hexEditor_->setTabChangesFocus(true);
    hexEditor_->setMinimumHeight(160);
    hexEditor_->setMaximumHeight(260);
    hexEditor_->setAccessibleName(tr("Body as hex"));
    layout->addWidget(hexEditor_);
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #d73a31;"));
    layout->addWidget(problem_);

    connect(replace_, &QPushButton::clicked, this, &BinaryBodyEditor::replaceFromFile);
    connect(editHex_, &QPushButton::clicked, this, &BinaryBodyEditor::editAsHex);
    connect(useOriginal_, &QPushButton::clicked, this, &BinaryBodyEditor::useOriginal);
    // Outside hex mode the editor is hidden and its text does not count. Typing clears the last
    // problem, since the message was about the earlier text.
    connect(hexEditor_, &QPlainTextEdit::textChanged, this, [this] {
        if (mode_ != Mode::hex) return;
        showProblem({});
        Q_EMIT edited();
    });
    // shown_ is still null here, so this sets visibility and labels for a body of size 0 until
    // load is called.
    setMode(Mode::original);
}

// Drops any file or hex replacement from a previous body. It does not emit edited(), because
// loading is the owner's act and not the user's.
void BinaryBodyEditor::load(std::shared_ptr<const std::string> original, const QString& keptNote,
                            const QString& lostBytes) {
    original_ = std::move(original);
    shown_ = original_;
    keptNote_ = keptNote;
    lostBytes_ = lostBytes;
    fileName_.clear();
    setMode(Mode::original);
}

// Reads shown_, fileName_, keptNote_ and lostBytes_, so callers must update those first. It emits
// nothing itself.
void BinaryBodyEditor::setMode(Mode mode) {
    mode_ = mode;
    const bool hex = mode == Mode::hex;
    const std::size_t size = shown_ ? shown_->size() : 0;
    switch (mode) {
    case Mode::original:
        note_->setText(keptNote_);
        break;
    case Mode::file:
        note_->setText(tr("Replaced from %1: %2, sent as they are.").arg(fileName_, sizeText(size)));
        break;
    case Mode::hex:
        note_->setText(tr("Editing the bytes as hex: two digits a byte; spaces and line breaks between bytes "
                          "are free."));
        break;
    }
    // A 300 KiB body (307,200 bytes) exceeds the 262,144 shown and gets this extra line; one of
    // exactly 256 KiB does not.
    if (!hex && size > dumpBytes) {
        note_->setText(note_->text() + tr("\nThe dump shows the first %1.").arg(sizeText(dumpBytes)));
    }
    // In hex mode the dump is hidden and keeps its old text; it is rebuilt on return to another
    // mode.
    if (!hex && shown_) dump_->setText(std::make_shared<const std::string>(hexDump(*shown_, 0, dumpBytes)));
    dump_->setVisible(!hex);
    hexEditor_->setVisible(hex);
    editHex_->setVisible(!hex);
    // Lost bytes matter only while the original is in use. Once a file has replaced it, the file's
    // bytes are complete and can be edited as hex.
    const bool lost = mode == Mode::original && !lostBytes_.isEmpty();
    // The limit is inclusive: 1,048,576 bytes can still be edited, which makes about 3 MB of text
    // at three characters a byte.
    editHex_->setEnabled(size <= hexEditLimit && !lost);
    editHex_->setToolTip(lost                    ? lostBytes_
                         : size <= hexEditLimit ? tr("Edit the bytes as hex: two digits a byte")
                                                : tr("Bodies over %1 can be kept or replaced from a file")
                                                      .arg(sizeText(hexEditLimit)));
    useOriginal_->setVisible(mode != Mode::original);
    showProblem({});
}

// Null bytes with an empty problem mean "keep the original", so a caller must look at problem
// before reading null that way. A replacement of zero bytes is a non-null pointer to an empty
// string.
BinaryBodyEditor::Replacement BinaryBodyEditor::replacement() const {
    switch (mode_) {
    case Mode::original:
        return {nullptr, lostBytes_};
    case Mode::file:
        return {shown_, {}};
    // The text is parsed anew on each call. Typing never changes shown_, which still holds the
    // bytes that hex editing started from.
    case Mode::hex: {
        HexParse parsed = parseHexText(hexText());
        if (!parsed.ok()) return {nullptr, QString::fromStdString(parsed.error)};
        return {std::make_shared<const std::string>(std::move(parsed.bytes)), {}};
    }
    }
    return {};
}

std::string BinaryBodyEditor::hexText() const { return hexEditor_->toPlainText().toStdString(); }

void BinaryBodyEditor::showProblem(const QString& problem) {
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
    hexEditor_->setStyleSheet(problem.isEmpty() ? QString() : QString::fromLatin1(problemBorder));
}

// Cancelling changes nothing. A failed read only shows the problem, and the mode and the bytes
// chosen before it stay in force.
void BinaryBodyEditor::replaceFromFile() {
    const QString path = chooseOpenFile_(this, tr("Replace Body from File"));
    if (path.isEmpty()) return;
    BodyFileRead read = readBodyFile(path, fileLimit);
    if (!read.error.isEmpty()) {
        showProblem(tr("Could not read %1: %2").arg(path, read.error));
        return;
    }
    shown_ = std::make_shared<const std::string>(std::move(read.bytes));
    fileName_ = QFileInfo(path).fileName();
    setMode(Mode::file);
    Q_EMIT edited();
}

// Starts from shown_, so the bytes of a replacing file carry over into the hex text. The enabled
// check applies the size and lost-bytes rules to direct calls as well as clicks.
void BinaryBodyEditor::editAsHex() {
    if (!shown_ || mode_ == Mode::hex || !editHex_->isEnabled()) return;
    {
        // The text is the starting point, not an edit.
        const QSignalBlocker blocker(hexEditor_);
        // The app:: qualifier is needed: inside the class, hexText alone names the member that
        // reads the editor.
        hexEditor_->setPlainText(QString::fromStdString(app::hexText(*shown_)));
    }
    setMode(Mode::hex);
    hexEditor_->setFocus();
    Q_EMIT edited();
}

// Typed hex is given up: the next editAsHex overwrites the editor with the original's bytes.
void BinaryBodyEditor::useOriginal() {
    shown_ = original_;
    fileName_.clear();
    setMode(Mode::original);
    replace_->setFocus();  // the focused button has just gone
    Q_EMIT edited();
}

}  // namespace morvalen::app
