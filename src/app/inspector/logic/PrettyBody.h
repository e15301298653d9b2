#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "proxy/Transaction.h"

namespace morvalen::app {

// A body as the inspector and the editors may show it: pretty text and its format ("json"), or
// the body unchanged and no format.
struct PrettyBody {
    std::string text;
    std::optional<std::string> format;
};

// True when the text, trimmed of white space at both ends, starts with "{" or "[".
bool looksLikeJson(std::string_view body);

// A JSON object or array laid out one member per line, indented by two spaces; nothing for
// anything else (a top-level number or string included). Only white space between tokens
// changes: numbers and string escapes stay exactly as written, so 1.10, 1e400 or an id too long
// for a double read the same after formatting.
std::optional<std::string> prettyPrintedJson(std::string_view text);

// Pretty JSON when the content type names application/json or the body looks like JSON and it
// parses; otherwise the body unchanged with no format.
PrettyBody detectPrettyBody(const std::string& body, const http::HttpHeaders& headers);

// Replaces `body` with its pretty form when it is a JSON object or array; otherwise leaves it
// alone. Returns whether it changed.
bool validateAndFormatJSON(std::string& body);

}  // namespace morvalen::app
