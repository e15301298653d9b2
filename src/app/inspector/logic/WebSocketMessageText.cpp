#include "app/inspector/logic/WebSocketMessageText.h"

#include "app/inspector/logic/HexText.h"
#include "app/inspector/logic/PrettyBody.h"
#include "platform/AsciiCase.h"
#include "platform/DateTime.h"
#include "platform/Utf8Text.h"

namespace morvalen::app {

namespace {

std::string sizeText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

std::string closeText(const WebSocketMessage& message) {
    const auto code = message.closeCode();
    if (!code) return "close";
    std::string text = std::to_string(*code);
    if (!message.closeReason().empty()) text += " " + decodeUtf8Lossy(message.closeReason());
    return text;
}

bool isText(const WebSocketMessage& message) { return message.opcode == websocket_opcode::text; }

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    return asciiLowercased(text).find(asciiLowercased(part)) != std::string::npos;
}

}  // namespace

std::string messageListLine(const WebSocketMessage& message) {
    std::string line = message.direction == WebSocketDirection::sent ? "\u2191 " : "\u2193 ";
    line += formatClockTime(message.time);
    std::string size = sizeText(message.length);
    line += std::string(size.size() < 9 ? 10 - size.size() : 1, ' ') + size + "  ";
    if (isText(message)) {
        const std::string text = decodeUtf8Lossy(message.payload);
        line += text.substr(0, utf8PrefixLength(text, std::min(text.find('\n'), std::size_t{200})));
    } else if (message.opcode == websocket_opcode::close) {
        line += "close " + closeText(message);
    } else {
        line += std::string(webSocketOpcodeName(message.opcode));
    }
    return line;
}

bool messageMatchesFilter(const WebSocketMessage& message, std::string_view filter) {
    if (filter.empty()) return true;
    if (containsIgnoringCase(webSocketOpcodeName(message.opcode), filter)) return true;
    return isText(message) && containsIgnoringCase(message.payload, filter);
}

std::string messageContent(const WebSocketMessage& message, MessageFormat format) {
    std::string content;
    if (message.opcode == websocket_opcode::close && format != MessageFormat::hex) {
        content = closeText(message);
    } else if (format == MessageFormat::hex) {
        content = hexText(message.payload);
    } else {
        content = decodeUtf8Lossy(message.payload);
        if (format == MessageFormat::json) {
            if (auto pretty = prettyPrintedJson(content)) content = std::move(*pretty);
        }
    }
    if (message.payloadCut()) {
        content += "\n[Message cut: " + std::to_string(message.length - message.payload.size()) +
                   " more bytes were not kept]";
    }
    return content;
}

MessageFormat defaultMessageFormat(const WebSocketMessage& message) {
    if (!isText(message)) return message.isControl() ? MessageFormat::text : MessageFormat::hex;
    return looksLikeJson(message.payload) && prettyPrintedJson(message.payload) ? MessageFormat::json
                                                                               : MessageFormat::text;
}

}  // namespace morvalen::app
