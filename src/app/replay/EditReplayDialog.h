#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "app/inspector/BinaryBodyEditor.h"
#include "app/inspector/logic/HeaderRows.h"
#include "proxy/Transaction.h"
#include "session/ReplayRunner.h"

namespace morvalen::app {

// "Edit & Replay Request": a copy of a captured request (method, URL, header rows, body) that the
// user edits and sends again through the session's replay; the answer arrives in the list as a
// new exchange. The dialog closes as soon as it sends and keeps its fields until the next
// opening fills them from another exchange. Header rows go in row order, a name on two rows
// twice. A text body is edited as text and, untouched, sent as recorded; a body that is not
// text (or that the record keeps only in part) is never turned into text: its bytes are sent
// as recorded unless the user replaces them from a file or edits them as hex.
class EditReplayDialog : public QDialog {
    Q_OBJECT
public:
    EditReplayDialog(ReplayRunner& replays, QWidget* parent = nullptr);

    // Fills the fields from the exchange and shows the dialog (window-modal).
    void openFor(const Transaction& transaction);

    QLineEdit& methodField() { return *method_; }
    QLineEdit& urlField() { return *url_; }
    QPlainTextEdit& bodyEditor() { return *body_; }
    // Holds the body instead of the text editor when it is not text.
    BinaryBodyEditor& binaryBodyEditor() { return *binaryBody_; }
    bool editsBinaryBody() const { return editsBinary_; }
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

private:
    void setRows(std::vector<KeyValue> rows);
    void addRowEditors(const KeyValue& row);
    void removeRow(const Uuid& id);
    void formatJson();
    void sendRequest();
    // The body to send, or nothing when it cannot be sent (the reason is shown beside it).
    std::optional<std::string> bodyToSend();
    // Tab goes down the dialog as it reads, header rows included, however they were added.
    void orderTabs();

    ReplayRunner& replays_;
    QScrollArea* scroll_ = nullptr;
    QLineEdit* method_;
    QLineEdit* url_;
    QVBoxLayout* rowsLayout_;
    QPushButton* addHeader_;
    QPlainTextEdit* body_;
    QPushButton* formatJson_;
    BinaryBodyEditor* binaryBody_;
    QPushButton* cancelTop_;
    QPushButton* cancelBottom_;
    QPushButton* send_;
    std::vector<KeyValue> rows_;  // the header rows as typed, in order
    std::vector<RowEditors> rowEditors_;  // parallel to rows_
    // The recorded body; sent as it is when the text shown for it is left as it was.
    std::shared_ptr<const std::string> recordedBody_;
    QString recordedText_;
    bool editsBinary_ = false;
};

}  // namespace morvalen::app
