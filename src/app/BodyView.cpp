#include "app/BodyView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "app/inspector/BodyKind.h"
#include "app/inspector/PrettyBody.h"

namespace morvalen::app {

namespace {

// Hex rows hold 16 bytes in 78 characters; this many bytes make about one text page.
constexpr std::size_t hexBytesShown = 256 * 1024;

QString binaryNote(std::size_t recordedBytes, const BodyFacts& facts, const http::HttpHeaders& headers) {
    QStringList parts;
    parts << QObject::tr("Binary body, %1").arg(QString::fromStdString(byteSizeText(recordedBytes)));
    if (const std::string type = headerValue(headers, "content-type"); !type.empty()) {
        parts << QString::fromStdString(type);
    }
    if (const std::string length = headerValue(headers, "content-length"); !length.empty()) {
        parts << QObject::tr("Content-Length %1").arg(QString::fromStdString(length));
    }
    QString note = parts.join(QStringLiteral(" · "));
    if (facts.lossy) note += QObject::tr("\nBytes that were not UTF-8 are not kept by the record; they show as ??.");
    if (facts.truncated) note += QObject::tr("\nThe record keeps the first 64 MiB only.");
    if (recordedBytes > hexBytesShown) {
        note += QObject::tr("\nThe dump shows the first %1.").arg(QString::fromStdString(byteSizeText(hexBytesShown)));
    }
    return note;
}

}  // namespace

BodyView::BodyView(const Transaction& transaction, Side side, bool pretty, QWidget* parent)
    : QWidget(parent), transaction_(std::make_shared<const Transaction>(transaction)) {
    const bool request = side == Side::request;
    body_ = std::shared_ptr<const std::string>(
        transaction_, request ? &transaction_->requestBody() : &transaction_->responseBody());
    const http::HttpHeaders& headers = request ? transaction_->requestHeaders() : transaction_->responseHeaders();
    const int maximumHeight = request ? 200 : 240;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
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
    text_ = new PagedTextView(this);
    text_->setMaximumTextHeight(maximumHeight);
    if (binary_) {
        note_ = new QLabel(binaryNote(recordedCellCount(*body_, keptAsText), facts, headers), this);
        note_->setTextFormat(Qt::PlainText);
        note_->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(note_);
        text_->setText(std::make_shared<const std::string>(hexDump(*body_, 0, hexBytesShown, keptAsText)));
        layout->addWidget(text_);
        return;
    }

    if (looksLikeJson(*body_) || headerValue(headers, "content-type").find("json") != std::string::npos) {
        prettySwitch_ = new QCheckBox(tr("Pretty"), this);
        prettySwitch_->setChecked(pretty);
        layout->addWidget(prettySwitch_, 0, Qt::AlignRight);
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
    showRecorded();
    // Queued behind the paint that the new content asked for: the worker's large allocations
    // would otherwise compete with building and painting the pane.
    if (prettySwitch_ != nullptr && pretty) QMetaObject::invokeMethod(this, &BodyView::startPretty, Qt::QueuedConnection);
}

QString BodyView::shownText() const { return text_ != nullptr ? text_->shownText() : empty_->text(); }

void BodyView::showRecorded() {
    prettyShown_ = false;
    text_->setText(body_);
}

void BodyView::startPretty() {
    if (pretty_.isRunning() || !prettySwitch_->isChecked()) return;
    prettySwitch_->setText(tr("Pretty (formatting…)"));
    // The worker holds the body, so the view may go while it runs.
    // Below the window's thread: on two busy cores the first paint comes before the pretty text.
    pretty_.setFuture(QtConcurrent::run([body = body_] {
        QThread::currentThread()->setPriority(QThread::LowestPriority);
        auto pretty = prettyPrintedJson(*body);
        QThread::currentThread()->setPriority(QThread::InheritPriority);
        return pretty;
    }));
}

void BodyView::onPrettyFinished() {
    prettySwitch_->setText(tr("Pretty"));
    std::optional<std::string> pretty = pretty_.result();
    if (!pretty) {
        // Not JSON after all: the switch has nothing to offer.
        const QSignalBlocker blocker(prettySwitch_);
        prettySwitch_->setChecked(false);
        prettySwitch_->setEnabled(false);
        prettySwitch_->setToolTip(tr("The body is not a JSON object or array"));
        return;
    }
    if (!prettySwitch_->isChecked()) return;
    prettyShown_ = true;
    text_->setText(std::make_shared<const std::string>(std::move(*pretty)));
    Q_EMIT prettyReady();
}

}  // namespace morvalen::app
