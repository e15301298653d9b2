#pragma once

#include <QColor>
#include <QLabel>
#include <QWidget>

namespace morvalen::app {

// A rounded label with a coloured dot: "Proxy: ON" and its kind in the toolbar.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    explicit StatusPill(QWidget* parent = nullptr);
    void setState(const QString& text, const QColor& dot, const QColor& background, bool emphasised);
    QString text() const { return label_->text(); }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* dot_;
    QLabel* label_;
    QColor background_;
};

}  // namespace morvalen::app
