#pragma once

#include <QFutureWatcher>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

#include "app/inspector/logic/GraphQLView.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// The GraphQL view of one exchange: the operation (or each operation of a batch), its variables,
// and the response's data and errors. The bodies are parsed on a worker thread; the view fills
// in when that is done.
class GraphQLInspector : public QWidget {
    Q_OBJECT
public:
    explicit GraphQLInspector(const Transaction& transaction, QWidget* parent = nullptr);

    bool isReady() const { return ready_; }

Q_SIGNALS:
    void ready();

private:
    void show(const GraphQLView& view);
    void addOperation(const GraphQLView::Operation& operation);
    void addResponse(const GraphQLView& view);

    std::shared_ptr<const Transaction> transaction_;
    QVBoxLayout* column_;
    QFutureWatcher<GraphQLView> parsing_;
    bool ready_ = false;
};

}  // namespace morvalen::app
