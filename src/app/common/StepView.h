#pragma once

#include <QLabel>
#include <QWidget>

namespace morvalen::app {

// One numbered instruction row: "3." and the step's text beside it, wrapped.
class StepView : public QWidget {
    Q_OBJECT
public:
    StepView(int number, const QString& text, QWidget* parent = nullptr);

    QString numberText() const { return number_->text(); }
    QString text() const { return text_->text(); }
    void setText(const QString& text) { text_->setText(text); }

private:
    QLabel* number_;
    QLabel* text_;
};

}  // namespace morvalen::app
