/*
 * Cuts a text into pages and shows one at a time in a plain text edit. setText() walks the text
 * once and records the byte offset at which each page starts; showPage() then decodes only the
 * slice between two offsets. The offsets belong to the string in `text_`, so the two are always
 * replaced together. The widget's height is worked out again after each page change.
 */
#include "app/inspector/PagedTextView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "app/inspector/logic/BodyKind.h"
#include "platform/Utf8Text.h"

namespace morvalen::app {

namespace {

// Where the page that begins at `start` ends: after the last whole line within 1 MiB, or before
// a line longer than 64 KiB, or 64 KiB into such a line when the page begins with it.
std::size_t pageEnd(std::string_view text, std::size_t start) {
    // Cuts made by byte count go through here, so that a multi-byte character is not split between
    // two pages.
    const auto boundary = [&](std::size_t length) { return start + utf8PrefixLength(text.substr(start), length); };
    const std::size_t limit = boundary(PagedTextView::pageBytes);
    std::size_t at = start;
    while (at < limit) {
        // Without a further newline find() gives npos, which min() turns into the last byte, so
        // the line ends at the end of the text. In "ab\ncd" the line at 0 ends at 3 and the line
        // at 3 ends at 5. The loop condition rules out an empty text, so size() - 1 cannot wrap.
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (lineEnd - at > PagedTextView::longLineBytes) {
            // A 10-byte line followed by a 200 KiB ASCII line gives a page of 10 bytes, then three
            // of 64 KiB; the last 8 KiB of the long line start a page that whole lines can follow.
            return at > start ? at : boundary(PagedTextView::longLineBytes);
        }
        if (lineEnd > limit) return at > start ? at : limit;  // whole lines where they fit
        at = lineEnd;
    }
    return at;
}

}  // namespace

PagedTextView::PagedTextView(QWidget* parent)
    : QWidget(parent),
      edit_(new QPlainTextEdit(this)),
      pager_(new QWidget(this)),
      pageLabel_(new QLabel(pager_)),
      previous_(new QToolButton(pager_)),
      next_(new QToolButton(pager_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    edit_->setFont(font);
    edit_->setFrameShape(QFrame::NoFrame);
    layout->addWidget(edit_);

    auto* pagerLayout = new QHBoxLayout(pager_);
    pagerLayout->setContentsMargins(0, 0, 0, 0);
    pageLabel_->setForegroundRole(QPalette::PlaceholderText);
    previous_->setText(tr("Previous"));
    next_->setText(tr("Next"));
    pagerLayout->addWidget(pageLabel_);
    pagerLayout->addStretch(1);
    pagerLayout->addWidget(previous_);
    pagerLayout->addWidget(next_);
    layout->addWidget(pager_);
    pager_->hide();
    // On the first page `page_ - 1` wraps to a huge index, which the range check in showPage()
    // turns away.
    connect(previous_, &QToolButton::clicked, this, [this] { showPage(page_ - 1); });
    connect(next_, &QToolButton::clicked, this, [this] { showPage(page_ + 1); });
}

void PagedTextView::setMaximumTextHeight(int pixels) {
    maximumTextHeight_ = pixels;
    fitHeight();
}

// The pointer must not be null, as it is read right away.
void PagedTextView::setText(std::shared_ptr<const std::string> text) {
    text_ = std::move(text);
    pageStarts_.clear();
    const std::string& whole = *text_;
    std::size_t start = 0;
    // The body runs once even for an empty text, so page 0 always exists and showPage(0) clears
    // what was shown before.
    do {
        pageStarts_.push_back(start);
        start = pageEnd(whole, start);
    } while (start < whole.size());
    page_ = 0;
    showPage(0);
}

void PagedTextView::showPage(std::size_t index) {
    if (!text_ || index >= pageStarts_.size()) return;
    page_ = index;
    const std::size_t start = pageStarts_[index];
    // The last page has no next start to end at and runs to the end of the text.
    const std::size_t end = index + 1 < pageStarts_.size() ? pageStarts_[index + 1] : text_->size();
    edit_->setPlainText(QString::fromUtf8(text_->data() + start, static_cast<qsizetype>(end - start)));
    pager_->setVisible(pageStarts_.size() > 1);
    if (pageStarts_.size() > 1) {
        pageLabel_->setText(tr("Page %1 of %2 · %3")
                                .arg(index + 1)
                                .arg(pageStarts_.size())
                                .arg(QString::fromStdString(byteSizeText(text_->size()))));
        previous_->setEnabled(index > 0);
        next_->setEnabled(index + 1 < pageStarts_.size());
    }
    // Has to come after setPlainText(), because the height is taken from the new page's line
    // count.
    fitHeight();
}

void PagedTextView::fitHeight() {
    // Short text takes the room it needs; long text scrolls inside the maximum height.
    const int lines = std::min(edit_->blockCount(), 200);
    // Blocks are lines of the text, not lines on screen, so text that wraps can need scrolling
    // below the maximum height too.
    const int wanted = lines * edit_->fontMetrics().lineSpacing() + 2 * edit_->frameWidth() +
                       static_cast<int>(edit_->document()->documentMargin() * 2) +
                       edit_->horizontalScrollBar()->sizeHint().height();
    // std::clamp needs its bounds in order, so the maximum height must be at least two line
    // spacings.
    edit_->setFixedHeight(std::clamp(wanted, edit_->fontMetrics().lineSpacing() * 2, maximumTextHeight_));
}

}  // namespace morvalen::app
