#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DateTime.h"
#include "platform/Uuid.h"

namespace morvalen {

enum class WebSocketDirection : std::uint8_t {
    sent,      // by the client
    received,  // from the origin
};

// The opcodes of RFC 6455 the record keeps.
namespace websocket_opcode {
inline constexpr std::uint8_t continuation = 0x0;
inline constexpr std::uint8_t text = 0x1;
inline constexpr std::uint8_t binary = 0x2;
inline constexpr std::uint8_t close = 0x8;
inline constexpr std::uint8_t ping = 0x9;
inline constexpr std::uint8_t pong = 0xA;
}  // namespace websocket_opcode

// At most this much of one message's payload is kept; the rest is only counted.
inline constexpr std::size_t kMaxKeptWebSocketPayload = std::size_t{1} << 20;

// One message (or control frame) of a WebSocket exchange as the record keeps it. The payload is
// unmasked and, for a compressed message, inflated; `length` counts all of it, `payload` holds at
// most kMaxKeptWebSocketPayload bytes of it.
struct WebSocketMessage {
    Uuid transactionId;           // the upgrade exchange
    std::uint64_t sequence = 0;   // order within the exchange, both directions together
    TimePoint time;
    WebSocketDirection direction = WebSocketDirection::sent;
    std::uint8_t opcode = websocket_opcode::text;
    std::uint64_t length = 0;
    std::string payload;
    bool compressed = false;      // carried with permessage-deflate

    bool payloadCut() const { return payload.size() < length; }
    bool isControl() const { return opcode >= websocket_opcode::close; }
    // A close frame's status code, when it carried one.
    std::optional<std::uint16_t> closeCode() const;
    std::string_view closeReason() const;
};

std::string_view webSocketDirectionName(WebSocketDirection direction);  // "send" / "receive"
std::optional<WebSocketDirection> webSocketDirectionFromName(std::string_view name);
std::string_view webSocketOpcodeName(std::uint8_t opcode);  // "text", "binary", "close"...

// What the exchange's record says of its messages once the WebSocket closed (or while open).
struct WebSocketSummary {
    std::uint64_t sentMessages = 0;
    std::uint64_t sentBytes = 0;
    std::uint64_t receivedMessages = 0;
    std::uint64_t receivedBytes = 0;
    std::uint64_t messagesLeftOut = 0;  // past the per-connection limit: counted, not kept
    std::optional<std::uint16_t> closeCode;
    // Why the capture stopped early (a protocol error): the relay went on.
    std::string captureError;
    bool deflate = false;  // permessage-deflate was agreed
    // The security monitor withheld a message the client sent and closed the WebSocket (1008).
    bool blocked = false;

    bool operator==(const WebSocketSummary&) const = default;
};

// The summary as the compact JSON object stored with the exchange, and back (nothing for text
// that is not such an object).
std::string encodeWebSocketSummary(const WebSocketSummary& summary);
std::optional<WebSocketSummary> decodeWebSocketSummary(std::string_view text);

}  // namespace morvalen
