#pragma once

#include <vector>

#include "platform/Uuid.h"
#include "proxy/WebSocketMessage.h"
#include "storage/SqliteHandle.h"

namespace morvalen {

// The stored messages of one WebSocket exchange, in order. Throws on a row it cannot read.
std::vector<WebSocketMessage> readWebSocketMessages(SqliteConnection& db, const Uuid& transactionId);
// Removes the messages of one exchange, or of every exchange when transactionId is null.
void deleteWebSocketMessages(SqliteConnection& db, const Uuid* transactionId);

}  // namespace morvalen
