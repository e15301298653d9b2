#pragma once

#include <QCheckBox>
#include <QFutureWatcher>
#include <QLabel>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "app/PagedTextView.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// One body of the inspector. Text is shown exactly as recorded; a body that is not text is
// shown as a hex dump with its size. "Pretty" lays JSON out one member per line, on a worker
// thread, and swaps it in when it is ready; the window stays responsive meanwhile.
class BodyView : public QWidget {
    Q_OBJECT
public:
    enum class Side { request, response };

    BodyView(const Transaction& transaction, Side side, bool pretty, QWidget* parent = nullptr);

    bool isBinary() const { return binary_; }
    // The text on screen (the current page), "(empty)" for an empty body.
    QString shownText() const;
    bool prettyShown() const { return prettyShown_; }
    QCheckBox* prettySwitch() { return prettySwitch_; }

Q_SIGNALS:
    // The user switched pretty printing; the pane keeps the choice for the next selection.
    void prettyToggled(bool on);
    // The pretty text has replaced the body as recorded.
    void prettyReady();

private:
    void showRecorded();
    void startPretty();
    void onPrettyFinished();

    std::shared_ptr<const Transaction> transaction_;
    std::shared_ptr<const std::string> body_;  // aliases the transaction's body
    bool binary_ = false;
    bool prettyShown_ = false;
    QLabel* empty_ = nullptr;
    QLabel* note_ = nullptr;
    QCheckBox* prettySwitch_ = nullptr;
    PagedTextView* text_ = nullptr;
    QFutureWatcher<std::optional<std::string>> pretty_;
};

}  // namespace morvalen::app
