#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "app/inspector/HeaderRows.h"
#include "proxy/Transaction.h"
#include "session/ReplayRunner.h"

namespace morvalen::app {

// "Edit & Replay Request": a copy of a captured request (method, URL, header rows, body) that the
// user edits and sends again through the session's replay; the answer arrives in the list as a
// new exchange. The dialog closes as soon as it sends and keeps its fields until the next
// opening fills them from another exchange.
class EditReplayDialog : public QDialog {
    Q_OBJECT
public:
    EditReplayDialog(ReplayRunner& replays, QWidget* parent = nullptr);

    // Fills the fields from the exchange and shows the dialog (window-modal).
    void openFor(const Transaction& transaction);

    QLineEdit& methodField() { return *method_; }
    QLineEdit& urlField() { return *url_; }
    QPlainTextEdit& bodyEditor() { return *body_; }
    QPushButton& addHeaderButton() { return *addHeader_; }
    QPushButton& formatJsonButton() { return *formatJson_; }
    QPushButton& sendButton() { return *send_; }
    const std::vector<KeyValue>& headerRows() const { return rows_; }
    // The editors of one row: name, value and its remove button.
    struct RowEditors {
        QWidget* line;
        QLineEdit* name;
        QLineEdit* value;
        QPushButton* remove;
    };
    const RowEditors& rowEditors(std::size_t index) const { return rowEditors_.at(index); }
    // Shown when the body is not text: what is sent is the record's text, not the bytes.
    QLabel& bodyNote() { return *bodyNote_; }

private:
    void setRows(std::vector<KeyValue> rows);
    void addRowEditors(const KeyValue& row);
    void removeRow(const Uuid& id);
    void formatJson();
    void sendRequest();

    ReplayRunner& replays_;
    QLineEdit* method_;
    QLineEdit* url_;
    QVBoxLayout* rowsLayout_;
    QPushButton* addHeader_;
    QPlainTextEdit* body_;
    QPushButton* formatJson_;
    QPushButton* send_;
    std::vector<KeyValue> rows_;  // the header rows as typed, in order
    std::vector<RowEditors> rowEditors_;  // parallel to rows_
    QLabel* bodyNote_;
};

}  // namespace morvalen::app
