#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QWidget>

#include <optional>

#include "proxy/Transaction.h"

namespace morvalen::app {

// The pane below the list: the selected exchange as text, or a hint while nothing is selected.
class InspectorPane : public QWidget {
    Q_OBJECT
public:
    explicit InspectorPane(QWidget* parent = nullptr);
    void showTransaction(const std::optional<Transaction>& transaction);
    QString text() const { return text_->toPlainText(); }

private:
    QStackedWidget* stack_;
    QPlainTextEdit* text_;
};

}  // namespace morvalen::app
