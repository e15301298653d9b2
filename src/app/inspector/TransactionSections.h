#pragma once

#include <QWidget>

#include "app/inspector/BodyView.h"
#include "proxy/Transaction.h"

namespace morvalen::app {

// The exchange in five boxes: Overview, Request Headers, Request Body, Response Headers,
// Response Body.
class TransactionSections : public QWidget {
    Q_OBJECT
public:
    TransactionSections(const Transaction& transaction, bool prettyBodies, QWidget* parent = nullptr);

    BodyView& requestBody() { return *requestBody_; }
    BodyView& responseBody() { return *responseBody_; }

private:
    BodyView* requestBody_;
    BodyView* responseBody_;
};

// The protocol badge's colour; nothing for REST and Unknown, which get no badge.
std::optional<QColor> protocolBadgeColour(ProtocolType type);

}  // namespace morvalen::app
