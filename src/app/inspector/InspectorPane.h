#pragma once

#include <QButtonGroup>
#include <QPointer>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/common/FileChooser.h"
#include "app/inspector/GraphQLInspector.h"
#include "app/inspector/GrpcMessagesView.h"
#include "app/inspector/TransactionSections.h"
#include "app/inspector/WebSocketMessagesView.h"
#include "app/inspector/logic/InspectorViewMode.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// The pane below the list: the selected exchange in five sections, or for GraphQL traffic the
// GraphQL view, with a GraphQL/Raw choice; a hint while nothing is selected.
class InspectorPane : public QWidget {
    Q_OBJECT
public:
    explicit InspectorPane(QWidget* parent = nullptr);
    void showTransaction(const std::optional<Transaction>& transaction);

    InspectorViewMode viewMode() const { return viewMode_; }
    void setViewMode(InspectorViewMode mode);
    // Whether the GraphQL/Raw choice is offered for the shown exchange.
    bool offersViewMode() const { return !viewModePicker_->isHidden(); }
    // Whether JSON bodies are shown pretty; the pane keeps the user's last choice.
    void setPrettyBodies(bool on) { prettyBodies_ = on; }
    // Answers for the user when a body's "Save Body As…" asks where to write (tests).
    void setSaveFileChooser(SaveFileChooser chooser);
    // What the pane shows; null while nothing is selected.
    TransactionSections* sections() const { return sections_; }
    GraphQLInspector* graphQL() const { return graphQL_; }
    // A WebSocket exchange also shows its messages: the stored ones come from the loader, new
    // ones through addWebSocketMessages.
    using MessageLoader =
        std::function<void(const Uuid&, std::function<void(std::vector<WebSocketMessage>)>)>;
    void setMessageLoader(MessageLoader loader) { loadMessages_ = std::move(loader); }
    void addWebSocketMessages(const std::vector<WebSocketMessage>& messages) {
        if (messages_) messages_->addMessages(messages);
    }
    WebSocketMessagesView* messages() const { return messages_; }
    // A gRPC exchange also shows its messages, above its sections.
    GrpcMessagesView* grpc() const { return grpc_; }

Q_SIGNALS:
    // The content for a selection is in place (bodies may still be formatting).
    void contentShown();
    // A body's pretty text replaced it as recorded.
    void prettyBodyShown();

private:
    void rebuildContent();

    std::optional<Transaction> shown_;
    std::optional<ProtocolType> shownType_;
    InspectorViewMode viewMode_ = InspectorViewMode::graphql;
    bool prettyBodies_ = false;  // the user's last choice, kept across selections
    SaveFileChooser chooseSaveFile_ = saveFileDialog();
    QWidget* viewModePicker_;
    QButtonGroup viewModeButtons_;
    QStackedWidget* stack_;
    QScrollArea* scroll_;
    TransactionSections* sections_ = nullptr;
    GraphQLInspector* graphQL_ = nullptr;
    MessageLoader loadMessages_;
    QPointer<WebSocketMessagesView> messages_;
    QPointer<GrpcMessagesView> grpc_;
};

}  // namespace morvalen::app
