#pragma once

#include <QWidget>

namespace morvalen::app {

// A row of 8-pixel dots 8 pixels apart: the current page's blue, the others a faded gray.
class PageIndicator : public QWidget {
    Q_OBJECT
public:
    PageIndicator(int pageCount, QWidget* parent = nullptr);

    int current() const { return current_; }
    void setCurrent(int page);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int pageCount_;
    int current_ = 0;
};

}  // namespace morvalen::app
