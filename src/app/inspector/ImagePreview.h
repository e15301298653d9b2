#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace morvalen::app {

// An image shown whole at its own size, or scaled down (never up) to fit the width it is given
// and a maximum height, keeping its proportions.
class ImagePreview : public QWidget {
    Q_OBJECT
public:
    ImagePreview(QImage image, int maximumHeight, QWidget* parent = nullptr);

    const QImage& image() const { return image_; }
    // The size the image is drawn at in the widget's current width.
    QSize shownSize() const { return fitted(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return fitted(width).height(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize fitted(int width) const;

    QImage image_;
    int maximumHeight_;
    QPixmap scaled_;  // the image for shownSize(), made again when that changes
    QSize scaledFor_;
};

}  // namespace morvalen::app
