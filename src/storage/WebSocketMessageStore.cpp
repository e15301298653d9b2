// The messages of WebSocket exchanges: stored in the batches of inserts, read by exchange.
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/Utf8Text.h"
#include "storage/DatabaseErrors.h"
#include "storage/DatabaseManager.h"
#include "storage/WebSocketMessageStore.h"

namespace morvalen {

namespace {

// The order of the columns is the order of the bind indices 1 to 8 in writeMessage. A message
// whose key is stored already replaces the old row instead of failing the batch.
constexpr std::string_view kInsertMessageSql =
    R"(INSERT OR REPLACE INTO "websocket_messages" ("transaction_id", "sequence", "timestamp", )"
    R"("direction", "opcode", "length", "payload", "compressed") )"
    R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?))";

// readMessage picks the columns by position, 0 to 6, so a change here must be made there too. The
// transaction id is left out because the caller has it.
constexpr std::string_view kSelectMessagesSql =
    R"(SELECT "sequence", "timestamp", "direction", "opcode", "length", "payload", "compressed" )"
    R"(FROM "websocket_messages" WHERE "transaction_id" = ? ORDER BY "sequence")";

void writeMessage(SqliteConnection& db, const WebSocketMessage& message) {
    auto insert = db.cached(kInsertMessageSql);
    insert->bind(1, message.transactionId.toString());
    insert->bind(2, static_cast<std::int64_t>(message.sequence));
    insert->bind(3, formatDatabaseDate(message.time));
    insert->bind(4, webSocketDirectionName(message.direction));
    insert->bind(5, static_cast<std::int64_t>(message.opcode));
    insert->bind(6, static_cast<std::int64_t>(message.length));
    // Text is stored as TEXT so that a search finds it; binary and cut text stay bytes.
    if (message.opcode == websocket_opcode::text && isValidUtf8(message.payload)) {
        insert->bindView(7, message.payload);
    } else {
        // Text cut inside a character ends up here: a payload ending in the first two of the three
        // bytes of "€" is not valid UTF-8.
        insert->bindBlobView(7, message.payload);
    }
    insert->bind(8, static_cast<std::int64_t>(message.compressed ? 1 : 0));
    insert->run();
}

// The timestamp and the direction must parse, or this throws; numbers are only cast back to the
// types writeMessage took them from. One bad row therefore ends the whole read in
// readWebSocketMessages.
WebSocketMessage readMessage(const SqliteStatement& row, const Uuid& transactionId) {
    WebSocketMessage message;
    message.transactionId = transactionId;
    message.sequence = static_cast<std::uint64_t>(row.columnInt64(0));
    const std::string timestamp = row.columnText(1);
    const auto time = parseDatabaseDate(timestamp);
    if (!time) throw std::runtime_error("invalid timestamp: " + timestamp);
    message.time = *time;
    const auto direction = webSocketDirectionFromName(row.columnText(2));
    if (!direction) throw std::runtime_error("invalid direction: " + row.columnText(2));
    message.direction = *direction;
    message.opcode = static_cast<std::uint8_t>(row.columnInt64(3));
    message.length = static_cast<std::uint64_t>(row.columnInt64(4));
    // The column holds TEXT or a BLOB, as writeMessage chose, so it is read as bytes either way.
    message.payload = row.columnBytes(5);
    message.compressed = row.columnInt64(6) != 0;
    return message;
}

}  // namespace

// The list is moved into the queued write, which no longer depends on the caller's data. A failure
// is only reported, never returned to the caller, and the messages after the failing one in this
// list are not tried.
void DatabaseManager::insertWebSocketMessages(std::vector<WebSocketMessage> messages) {
    if (messages.empty()) return;
    queueBatchedWrite(
        [messages = std::move(messages)](SqliteConnection& db) {
            for (const WebSocketMessage& message : messages) writeMessage(db, message);
        },
        [](const std::exception& error) { reportDatabaseError("Insert message error: ", error); });
}

// The completion is posted to the main queue in every case. No database, a failed read and an
// exchange without messages all give it an empty list, so it cannot tell them apart.
void DatabaseManager::fetchWebSocketMessages(
    Uuid transactionId, std::function<void(std::vector<WebSocketMessage>)> completion) {
    runReadOnDatabaseQueue([this, transactionId,
                            completion = std::move(completion)](SqliteConnection* db) mutable {
        std::vector<WebSocketMessage> messages;
        if (db != nullptr) {
            try {
                // Assigned only when every row was read: a throw half-way leaves the list empty,
                // not partly filled.
                messages = readWebSocketMessages(*db, transactionId);
            } catch (const std::exception& error) {
                // An interrupted read is not reported as an error, but its completion still runs.
                if (!wasInterrupted(error)) reportDatabaseError("Search error: ", error);
            }
        }
        mainQueue_.post([completion = std::move(completion), messages = std::move(messages)]() mutable {
            completion(std::move(messages));
        });
    });
}

std::vector<WebSocketMessage> readWebSocketMessages(SqliteConnection& db, const Uuid& transactionId) {
    auto select = db.prepare(kSelectMessagesSql);
    select.bind(1, transactionId.toString());
    std::vector<WebSocketMessage> messages;
    while (select.step()) messages.push_back(readMessage(select, transactionId));
    return messages;
}

void deleteWebSocketMessages(SqliteConnection& db, const Uuid* transactionId) {
    if (transactionId == nullptr) {
        db.execute(R"(DELETE FROM "websocket_messages")");
        return;
    }
    auto statement = db.prepare(R"(DELETE FROM "websocket_messages" WHERE "transaction_id" = ?)");
    statement.bind(1, transactionId->toString());
    statement.run();
}

}  // namespace morvalen
