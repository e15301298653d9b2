#pragma once

#include <string>
#include <string_view>

#include "proxy/WebSocketMessage.h"

namespace morvalen::app {

// How the Messages view shows the selected message.
enum class MessageFormat { text, json, hex };

// One line of the message list: direction arrow (↑ sent by the client, ↓ from the origin), local
// time, size, and the first line of a text message (the kind of any other), e.g.
// "↑ 12:03:04.123   42 B  {"op": "subscribe"}".
std::string messageListLine(const WebSocketMessage& message);

// Whether the filter text (ASCII case ignored) is in the message's text, or names its kind
// ("binary", "ping", "close"...); an empty filter matches every message.
bool messageMatchesFilter(const WebSocketMessage& message, std::string_view filter);

// The message as the chosen format shows it: text as it came (bytes that are not UTF-8 replaced),
// pretty JSON (the text unchanged when it is not a JSON object or array), or hex. A close frame
// reads "1000 bye"; a message kept only in part ends with a note of how much was left out.
std::string messageContent(const WebSocketMessage& message, MessageFormat format);

// The format a message opens in: JSON for JSON text, hex for binary, text otherwise.
MessageFormat defaultMessageFormat(const WebSocketMessage& message);

}  // namespace morvalen::app
