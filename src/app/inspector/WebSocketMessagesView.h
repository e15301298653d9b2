#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <vector>

#include "app/inspector/logic/WebSocketMessageText.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// The "Messages" view of a WebSocket exchange: its messages in a list (direction arrow, time,
// size, first line), a filter box, and the selected message as text, pretty JSON or hex. Stored
// messages and those arriving live may come in either order; each is listed once, in order. The
// list follows new messages unless the user has scrolled up.
class WebSocketMessagesView : public QWidget {
    Q_OBJECT
public:
    explicit WebSocketMessagesView(const Transaction& exchange, QWidget* parent = nullptr);

    // Messages of any exchange; those of others are ignored.
    void addMessages(const std::vector<WebSocketMessage>& messages);

    QListWidget* list() const { return list_; }
    QLineEdit* filter() const { return filter_; }
    QComboBox* format() const { return format_; }
    QPlainTextEdit* content() const { return content_; }

private:
    void refill();
    void showSelected();
    bool atBottom() const;
    const WebSocketMessage* selectedMessage() const;

    Uuid exchangeId_;
    std::map<std::uint64_t, WebSocketMessage> messages_;  // by sequence
    QLabel* summary_;
    QLineEdit* filter_;
    QListWidget* list_;
    QComboBox* format_;
    QPlainTextEdit* content_;
};

// The Messages view above an exchange's sections, in one widget for the inspector's scroll area;
// `view` gets the Messages view.
QWidget* withMessagesView(const Transaction& exchange, QWidget* sections,
                          QPointer<WebSocketMessagesView>& view);

// The summary line of a WebSocket exchange: messages and bytes each way, the close code, and
// what the record left out.
QString webSocketSummaryText(const WebSocketSummary& summary, bool open);

}  // namespace morvalen::app
