/*
 * Shows one side of a recorded exchange as an empty marker, as text with optional JSON formatting,
 * or as a hex dump with an image preview. The constructor classifies the body once and creates
 * only the widgets that case needs, so other members can stay null. Formatting, image decoding and
 * saving run on pool threads, each with its own future watcher whose finished handler updates the
 * widgets on the GUI thread. The workers share the immutable body through body_, and the recorded
 * content is in place before any result arrives.
 */
#include "app/inspector/BodyView.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/inspector/BodyFile.h"
#include "app/inspector/logic/BodyFileName.h"
#include "app/inspector/logic/BodyKind.h"
#include "app/inspector/logic/ImageFormat.h"
#include "app/inspector/logic/PrettyBody.h"

namespace morvalen::app {

namespace {

// Hex rows hold 16 bytes in 78 characters; this many bytes make about one text page.
constexpr std::size_t hexBytesShown = 64 * 1024;
// An image taller than this is scaled down to it; a wider one to the box's width.
constexpr int previewMaximumHeight = 240;
// A larger image is decoded at a size that fits here (JPEG decodes straight at it): the preview
// never shows more, even on a high-density screen, and scaling a photo in every paint would
// hold the window.
constexpr QSize decodedPreviewBound(2560, 2 * previewMaximumHeight);

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString sizeText(std::size_t bytes) { return QString::fromStdString(byteSizeText(bytes)); }

// Joins what is known into one line, such as "Binary body, 1,234 bytes (1.2 KiB) · image/png ·
// Content-Length 1234". The first size is counted from the record and the last is the header's own
// claim, so the two may differ.
QString binaryNote(std::size_t recordedBytes, const BodyFacts& facts, const http::HttpHeaders& headers) {
    QStringList parts;
    parts << QObject::tr("Binary body, %1").arg(sizeText(recordedBytes));
    if (const std::string type = headerValue(headers, "content-type"); !type.empty()) {
        parts << QString::fromStdString(type);
    }
    if (const std::string length = headerValue(headers, "content-length"); !length.empty()) {
        parts << QObject::tr("Content-Length %1").arg(QString::fromStdString(length));
    }
    QString note = parts.join(QStringLiteral(" · "));
    if (facts.lossy) note += QObject::tr("\nBytes that were not UTF-8 are not kept by the record; they show as ??.");
    if (recordedBytes > hexBytesShown) note += QObject::tr("\nThe dump shows the first %1.").arg(sizeText(hexBytesShown));
    return note;
}

// Why the record holds only part of the body: its own mark, or for an earlier version's record
// the note it appended.
QString cutNote(BodyCut cut, const BodyFacts& facts) {
    if (cut != BodyCut::none) return fromUtf8(bodyCutNote(cut));
    return facts.truncated ? QObject::tr("The record keeps the first 64 MiB only.") : QString();
}

// Plain text matters here because notes can contain header values and file paths, whose markup
// characters must show literally.
QLabel* quietLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

BodyView::BodyView(const Transaction& transaction, Side side, bool pretty, QWidget* parent)
    : QWidget(parent), transaction_(std::make_shared<const Transaction>(transaction)), side_(side) {
    const bool request = side == Side::request;
    // This pointer aliases a string inside the transaction and shares the transaction's ownership.
    // The body is not copied again, and a worker that holds body_ keeps the whole transaction
    // alive.
    body_ = std::shared_ptr<const std::string>(
        transaction_, request ? &transaction_->requestBody() : &transaction_->responseBody());
    const http::HttpHeaders& headers = request ? transaction_->requestHeaders() : transaction_->responseHeaders();
    const int maximumHeight = request ? 200 : 240;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // An empty body ends here with text_ and save_ never created, which is why shownText and
    // saveBodyAs test them for null.
    if (body_->empty()) {
        empty_ = new QLabel(QStringLiteral("(empty)"), this);
        empty_->setFont(fixed);
        empty_->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(empty_);
        return;
    }

    const BodyCut cut = request ? transaction_->requestBodyCut() : transaction_->responseBodyCut();
    const bool keptAsText = transaction_->bodiesKeptAsText();
    const BodyFacts facts = bodyFacts(*body_, headers, cut, keptAsText);
    binary_ = facts.binary;

    // The tools row: what the record says of the body, then Pretty and Save Body As.
    auto* tools = new QHBoxLayout();
    tools->setSpacing(8);
    QStringList notes;
    if (binary_) notes << binaryNote(recordedCellCount(*body_, keptAsText), facts, headers);
    // For a text body only the record's own cut mark adds a note. A cut known just from
    // facts.truncated is mentioned for binary bodies alone.
    if (const QString cutText = cutNote(cut, facts); !cutText.isEmpty() && (binary_ || cut != BodyCut::none)) {
        notes << cutText;
    }
    if (!notes.isEmpty()) {
        note_ = quietLabel(notes.join(QLatin1Char('\n')), this);
        tools->addWidget(note_, 1);
    } else {
        tools->addStretch(1);
    }
    // Either the content or the header is enough to offer the switch. This is a guess, and
    // onPrettyFinished withdraws the switch if formatting fails.
    const bool json = !binary_ && (looksLikeJson(*body_) || headerValue(headers, "content-type").find("json") != std::string::npos);
    if (json) {
        prettySwitch_ = new QCheckBox(tr("Pretty"), this);
        // Set before toggled is connected further down, so the initial state does not emit
        // prettyToggled.
        prettySwitch_->setChecked(pretty);
        tools->addWidget(prettySwitch_, 0, Qt::AlignTop);
    }
    save_ = new QPushButton(tr("Save Body As…"), this);
    save_->setAutoDefault(false);
    save_->setToolTip(request ? tr("Write the request body's bytes to a file") : tr("Write the response body's bytes to a file"));
    if (facts.lossy) {
        // Writing the text an earlier version kept would not give the bytes that were sent.
        save_->setEnabled(false);
        save_->setToolTip(tr("An earlier version recorded this body as text and lost some of its bytes"));
    }
    tools->addWidget(save_, 0, Qt::AlignTop);
    layout->addLayout(tools);
    connect(save_, &QPushButton::clicked, this, &BodyView::saveBodyAs);
    connect(&saving_, &QFutureWatcher<QString>::finished, this, &BodyView::onSaveFinished);

    text_ = new PagedTextView(this);
    text_->setMaximumTextHeight(maximumHeight);
    if (binary_) {
        // A lossy body is not tested for an image format, as the missing bytes would spoil the
        // decoding.
        imageFormat_ = facts.lossy ? QString() : fromUtf8(imageFormatName(*body_));
        if (!imageFormat_.isEmpty()) {
            imageLabel_ = new QLabel(tr("%1 image (reading…)").arg(imageFormat_), this);
            imageLabel_->setTextFormat(Qt::PlainText);
            layout->addWidget(imageLabel_);
            connect(&image_, &QFutureWatcher<DecodedImage>::finished, this, &BodyView::onImageDecoded);
            // Queued so that the constructor returns, and the dump can be shown, before decoding
            // starts.
            QMetaObject::invokeMethod(this, &BodyView::startImageDecode, Qt::QueuedConnection);
        }
        // At 16 bytes a row, 65,536 bytes make 4,096 rows.
        text_->setText(std::make_shared<const std::string>(hexDump(*body_, 0, hexBytesShown, keptAsText)));
        layout->addWidget(text_);
        return;
    }

    if (prettySwitch_ != nullptr) {
        connect(prettySwitch_, &QCheckBox::toggled, this, [this](bool on) {
            Q_EMIT prettyToggled(on);
            if (on) {
                startPretty();
            } else {
                showRecorded();
            }
        });
        connect(&pretty_, &QFutureWatcher<std::optional<std::string>>::finished, this, &BodyView::onPrettyFinished);
    }
    layout->addWidget(text_);
    // The recorded text goes in even when Pretty is on, so the pane has content while the worker
    // formats.
    showRecorded();
    // Queued behind the paint that the new content asked for: the worker's large allocations
    // would otherwise compete with building and painting the pane.
    if (prettySwitch_ != nullptr && pretty) QMetaObject::invokeMethod(this, &BodyView::startPretty, Qt::QueuedConnection);
}

QString BodyView::shownText() const { return text_ != nullptr ? text_->shownText() : empty_->text(); }

// Hands over body_ itself, so going back from the formatted text needs no copy of the body.
void BodyView::showRecorded() {
    prettyShown_ = false;
    text_->setText(body_);
}

// Switching off and on again during a run starts no second one; the running result is used when it
// arrives. The checked test covers the call queued by the constructor, which may run after the
// user has switched off.
void BodyView::startPretty() {
    if (pretty_.isRunning() || !prettySwitch_->isChecked()) return;
    prettySwitch_->setText(tr("Pretty (formatting…)"));
    // The worker holds the body, so the view may go while it runs.
    // Below the window's thread: on two busy cores the first paint comes before the pretty text.
    pretty_.setFuture(QtConcurrent::run([body = body_] {
        QThread::currentThread()->setPriority(QThread::LowestPriority);
        auto pretty = prettyPrintedJson(*body);
        // Pool threads are reused, so a priority left low would slow later tasks of other code.
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        return pretty;
    }));
}

void BodyView::onPrettyFinished() {
    prettySwitch_->setText(tr("Pretty"));
    std::optional<std::string> pretty = pretty_.result();
    // Signals are blocked so that this forced switch-off does not emit prettyToggled, which would
    // look like the user's choice. The recorded text is already on show and stays.
    if (!pretty) {
        // Not JSON after all: the switch has nothing to offer.
        const QSignalBlocker blocker(prettySwitch_);
        prettySwitch_->setChecked(false);
        prettySwitch_->setEnabled(false);
        prettySwitch_->setToolTip(tr("The body is not a JSON object or array"));
        return;
    }
    // The user switched off while the worker ran: the result is dropped and the recorded text
    // remains.
    if (!prettySwitch_->isChecked()) return;
    prettyShown_ = true;
    text_->setText(std::make_shared<const std::string>(std::move(*pretty)));
    Q_EMIT prettyReady();
}

void BodyView::startImageDecode() {
    // Decoding grows with the image; the worker holds the body, so the view may go meanwhile.
    image_.setFuture(QtConcurrent::run([body = body_] {
        QThread::currentThread()->setPriority(QThread::LowestPriority);
        // fromRawData does not copy, so bytes is valid only as long as body, which the lambda
        // holds until decoding is done.
        QByteArray bytes = QByteArray::fromRawData(body->data(), static_cast<qsizetype>(body->size()));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        DecodedImage decoded;
        // Asks for the dimensions before decoding, so that a scaled size can be set ahead of
        // read(). Formats that cannot tell give an invalid size, which is filled in from the
        // decoded image below.
        decoded.pixelSize = reader.size();
        if (decoded.pixelSize.isValid() && (decoded.pixelSize.width() > decodedPreviewBound.width() ||
                                            decoded.pixelSize.height() > decodedPreviewBound.height())) {
            // A 6000 × 4000 photo is limited by its height and decodes at 720 × 480; a 5120 × 400
            // strip is limited by its width and becomes 2560 × 200. pixelSize keeps the full
            // dimensions for the label.
            reader.setScaledSize(decoded.pixelSize.scaled(decodedPreviewBound, Qt::KeepAspectRatio));
        }
        decoded.image = reader.read();
        if (decoded.image.isNull()) decoded.error = reader.errorString();
        if (!decoded.pixelSize.isValid()) decoded.pixelSize = decoded.image.size();
        QThread::currentThread()->setPriority(QThread::NormalPriority);
        return decoded;
    }));
}

// Adds a new preview on success, so it relies on the constructor starting just one decode per
// view. On failure the label gives the reader's error and the hex dump remains the only view.
void BodyView::onImageDecoded() {
    DecodedImage decoded = image_.result();
    if (decoded.image.isNull()) {
        imageLabel_->setText(tr("%1 image that could not be read: %2").arg(imageFormat_, decoded.error));
    } else {
        imageLabel_->setText(tr("%1 image, %2 × %3")
                                 .arg(imageFormat_)
                                 .arg(decoded.pixelSize.width())
                                 .arg(decoded.pixelSize.height()));
        preview_ = new ImagePreview(std::move(decoded.image), previewMaximumHeight, this);
        auto* column = static_cast<QVBoxLayout*>(layout());
        // The index of text_ puts the preview between the image label and the dump, even if a save
        // status row was inserted above meanwhile.
        column->insertWidget(column->indexOf(text_), preview_);
    }
    Q_EMIT imageDecoded();
}

// Runs one save at a time: the button stays disabled from here until onSaveFinished. The headers
// only help to suggest a file name.
void BodyView::saveBodyAs() {
    if (saving_.isRunning() || save_ == nullptr || !save_->isEnabled()) return;
    const bool request = side_ == Side::request;
    const http::HttpHeaders& headers = request ? transaction_->requestHeaders() : transaction_->responseHeaders();
    const std::string suggested =
        suggestedBodyFileName(transaction_->url(), headerValue(headers, "content-type"), request);
    const QString path = chooseSaveFile_(this, request ? tr("Save Request Body") : tr("Save Response Body"),
                                         QString::fromStdString(suggested));
    if (path.isEmpty()) return;
    // The worker returns just an error text, so the path is kept here for the status message and
    // the saveFinished signal.
    savingTo_ = path;
    save_->setEnabled(false);
    // Writes the recorded body, whatever is on screen: neither the formatted JSON nor the hex dump
    // reaches the file.
    saving_.setFuture(QtConcurrent::run([body = body_, path] { return writeBodyFile(path, *body); }));
}

void BodyView::onSaveFinished() {
    const QString error = saving_.result();
    // Enabling without a check is right because a lossy body, whose button is disabled for good,
    // cannot start a save.
    save_->setEnabled(true);
    if (saveStatus_ == nullptr) {
        saveStatus_ = quietLabel({}, this);
        // Index 0 is the tools row, so the status lands directly under it. The label is created on
        // the first save and reused by later ones.
        static_cast<QVBoxLayout*>(layout())->insertWidget(1, saveStatus_);
    }
    if (error.isEmpty()) {
        // Clears the red that an earlier failed save may have left on the reused label.
        saveStatus_->setStyleSheet({});
        saveStatus_->setText(tr("Saved %1 to %2").arg(sizeText(body_->size()), savingTo_));
    } else {
        saveStatus_->setStyleSheet(QStringLiteral("color: #d73a31;"));
        saveStatus_->setText(tr("Could not save to %1: %2").arg(savingTo_, error));
    }
    Q_EMIT saveFinished(savingTo_, error);
}

}  // namespace morvalen::app
