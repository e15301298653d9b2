#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include "app/inspector/BinaryBodyEditor.h"
#include "app/intercept/logic/BreakpointEdit.h"
#include "app/intercept/HeaderRowsEditor.h"

namespace morvalen::app {

// The drawer's edit mode for one paused item: method and URL (a request) or status code and the
// URL read-only (a response), the header rows, the body with "Pretty", "Reformat" and "Validate
// JSON", and Forward (Ctrl+Return), Drop and Next. A body that is not text is shown as a hex
// dump instead, forwarded as it came unless replaced from a file or edited as hex. The fields
// change only by typing and by load(); the drawer decides what the buttons do.
class BreakpointEditor : public QWidget {
    Q_OBJECT
public:
    explicit BreakpointEditor(QWidget* parent = nullptr);

    // Fills the fields from the item (loadFromPaused) and clears any problems shown.
    void load(const PausedRequest& item);
    const std::optional<PausedRequest>& item() const { return item_; }
    BreakpointEditorFields fields() const;
    // Shows why the fields cannot be sent, next to the fields concerned; empty clears.
    void showProblems(const std::vector<EditorProblem>& problems);
    void setNextVisible(bool visible);

    QLineEdit& methodField() { return *method_; }
    QLineEdit& urlField() { return *url_; }
    QLineEdit& statusField() { return *status_; }
    HeaderRowsEditor& headers() { return *headers_; }
    QPlainTextEdit& bodyEditor() { return *body_; }
    BinaryBodyEditor& binaryBodyEditor() { return *binaryBody_; }
    QCheckBox& prettySwitch() { return *pretty_; }
    QPushButton& reformatButton() { return *reformat_; }
    QPushButton& validateButton() { return *validate_; }
    QPushButton& forwardButton() { return *forward_; }
    QPushButton& dropButton() { return *drop_; }
    QPushButton& nextButton() { return *next_; }
    QLabel& problemsLabel() { return *problems_; }

Q_SIGNALS:
    void forwardClicked();
    void dropClicked();
    void nextClicked();

private:
    void showKind(PausedRequestType type);
    void reformat();
    void validateJson();

    std::optional<PausedRequest> item_;
    bool binary_ = false;
    // The text body as loaded and as the text editor shows it (which turns CR LF into LF).
    std::string loadedBody_;
    QString loadedText_;
    QWidget* requestRow_;
    QScrollArea* scroll_;  // everything but the actions, which stay in view whatever the size
    QWidget* responseRow_;
    QLineEdit* method_;
    QLineEdit* url_;
    QLineEdit* status_;
    QLabel* responseUrl_;
    HeaderRowsEditor* headers_;
    QCheckBox* pretty_;
    QWidget* prettyTools_;
    QPushButton* reformat_;
    QPushButton* validate_;
    QPlainTextEdit* body_;
    BinaryBodyEditor* binaryBody_;
    QLabel* problems_;
    QPushButton* forward_;
    QPushButton* drop_;
    QPushButton* next_;
};

}  // namespace morvalen::app
