#include "proxy/WebSocketMessage.h"

#include <nlohmann/json.hpp>

namespace morvalen {

std::optional<std::uint16_t> WebSocketMessage::closeCode() const {
    if (opcode != websocket_opcode::close || payload.size() < 2) return std::nullopt;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                      static_cast<std::uint8_t>(payload[1]));
}

std::string_view WebSocketMessage::closeReason() const {
    if (opcode != websocket_opcode::close || payload.size() < 2) return {};
    return std::string_view(payload).substr(2);
}

std::string_view webSocketDirectionName(WebSocketDirection direction) {
    return direction == WebSocketDirection::sent ? "send" : "receive";
}

std::optional<WebSocketDirection> webSocketDirectionFromName(std::string_view name) {
    if (name == "send") return WebSocketDirection::sent;
    if (name == "receive") return WebSocketDirection::received;
    return std::nullopt;
}

std::string_view webSocketOpcodeName(std::uint8_t opcode) {
    switch (opcode) {
        case websocket_opcode::text: return "text";
        case websocket_opcode::binary: return "binary";
        case websocket_opcode::close: return "close";
        case websocket_opcode::ping: return "ping";
        case websocket_opcode::pong: return "pong";
        default: return "continuation";
    }
}

std::string encodeWebSocketSummary(const WebSocketSummary& summary) {
    nlohmann::ordered_json json;
    json["sentMessages"] = summary.sentMessages;
    json["sentBytes"] = summary.sentBytes;
    json["receivedMessages"] = summary.receivedMessages;
    json["receivedBytes"] = summary.receivedBytes;
    json["messagesLeftOut"] = summary.messagesLeftOut;
    if (summary.closeCode) json["closeCode"] = *summary.closeCode;
    if (!summary.captureError.empty()) json["captureError"] = summary.captureError;
    json["deflate"] = summary.deflate;
    if (summary.blocked) json["blocked"] = true;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<WebSocketSummary> decodeWebSocketSummary(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    WebSocketSummary summary;
    try {
        summary.sentMessages = json.value("sentMessages", std::uint64_t{0});
        summary.sentBytes = json.value("sentBytes", std::uint64_t{0});
        summary.receivedMessages = json.value("receivedMessages", std::uint64_t{0});
        summary.receivedBytes = json.value("receivedBytes", std::uint64_t{0});
        summary.messagesLeftOut = json.value("messagesLeftOut", std::uint64_t{0});
        if (json.contains("closeCode")) summary.closeCode = json["closeCode"].get<std::uint16_t>();
        summary.captureError = json.value("captureError", std::string());
        summary.deflate = json.value("deflate", false);
        summary.blocked = json.value("blocked", false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return summary;
}

}  // namespace morvalen
