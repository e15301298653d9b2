#pragma once

#include <QFutureWatcher>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <unordered_map>

#include "app/inspector/logic/GrpcView.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// The "gRPC" view of a gRPC exchange: the call's status, and each message of the request and
// the response in a tree, every message expandable into its protobuf fields (or shown as JSON
// for gRPC with JSON); the selected item's whole value beside the tree. The messages are decoded
// on a worker thread; the tree fills in when that is done.
class GrpcMessagesView : public QWidget {
    Q_OBJECT
public:
    explicit GrpcMessagesView(const Transaction& exchange, QWidget* parent = nullptr);

    bool isReady() const { return view_ != nullptr; }
    QLabel* status() const { return status_; }
    QTreeWidget* tree() const { return tree_; }
    QPlainTextEdit* detail() const { return detail_; }

Q_SIGNALS:
    void ready();

private:
    // What an item of the tree stands for, to show its whole value when it is selected.
    struct ItemSource {
        const GrpcView::Message* message = nullptr;
        const ProtobufField* field = nullptr;  // null: the message itself
        QString text;                          // a note's text
    };

    void show(std::shared_ptr<const GrpcView> view);
    void addSide(const GrpcView::Side& side, bool request, std::string_view body);
    QTreeWidgetItem* addMessage(const GrpcView::Message& message, const QString& title);
    void addFields(QTreeWidgetItem* parent, const GrpcView::Message& message,
                   const std::vector<ProtobufField>& fields);
    QTreeWidgetItem* addNote(QTreeWidgetItem* parent, const QString& text);
    void showSelected();

    std::shared_ptr<const Transaction> transaction_;
    std::shared_ptr<const GrpcView> view_;  // the items' sources point into it
    std::unordered_map<const QTreeWidgetItem*, ItemSource> sources_;
    int listedItems_ = 0;
    QLabel* status_;
    QTreeWidget* tree_;
    QPlainTextEdit* detail_;
    QFutureWatcher<std::shared_ptr<const GrpcView>> decoding_;
};

// The gRPC view above an exchange's sections, in one widget for the inspector's scroll area;
// `view` gets the gRPC view.
QWidget* withGrpcView(const Transaction& exchange, QWidget* sections, QPointer<GrpcMessagesView>& view);

}  // namespace morvalen::app
