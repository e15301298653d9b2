#pragma once

#include <filesystem>
#include <unordered_map>
#include <vector>

#include "proxy/Transaction.h"

namespace morvalen {

// Save a HAR document to a file the user chose. The file is replaced in one step (a reader
// never sees half a document) and, since it holds captured traffic, is private to the user
// (0600). On failure nothing is written, "HAR export failed: " and the reason are printed, and
// false is returned.
// The messages of WebSocket exchanges go into their entries' "_webSocketMessages".
using WebSocketMessagesById = std::unordered_map<Uuid, std::vector<WebSocketMessage>>;
bool exportHARFile(const std::vector<Transaction>& transactions,
                   const std::filesystem::path& destination,
                   const WebSocketMessagesById& messages = {});
bool exportSingleTransactionHAR(const Transaction& transaction,
                                const std::filesystem::path& destination,
                                const WebSocketMessagesById& messages = {});

}  // namespace morvalen
