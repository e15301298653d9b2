#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <string>

namespace morvalen::app {

// Read-only text of any size, shown one page at a time: laying out many MiB of text would hold
// the window for seconds, so only the page on screen is handed to the text view. A page holds
// up to 1 MiB of text, but at most 64 KiB of one line: a text view lays a line out whole, and a
// 1 MiB line (minified JSON) takes it over half a second. Pages end on a character boundary;
// Previous and Next move between them.
class PagedTextView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t pageBytes = 1 << 20;
    static constexpr std::size_t longLineBytes = 64 * 1024;

    explicit PagedTextView(QWidget* parent = nullptr);

    // Shows the first page of `text`; the view keeps the string alive.
    void setText(std::shared_ptr<const std::string> text);
    // The view's height grows with its text up to this.
    void setMaximumTextHeight(int pixels);
    void showPage(std::size_t index);

    std::size_t pageCount() const { return pageStarts_.size(); }
    std::size_t currentPage() const { return page_; }
    QString shownText() const { return edit_->toPlainText(); }
    QPlainTextEdit& editor() { return *edit_; }

private:
    void fitHeight();

    std::shared_ptr<const std::string> text_;
    std::vector<std::size_t> pageStarts_;
    std::size_t page_ = 0;
    int maximumTextHeight_ = 240;
    QPlainTextEdit* edit_;
    QWidget* pager_;
    QLabel* pageLabel_;
    QToolButton* previous_;
    QToolButton* next_;
};

}  // namespace morvalen::app
