#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/inspector/HeaderRows.h"
#include "platform/Uuid.h"
#include "proxy/ModifiedRequest.h"
#include "session/PausedRequest.h"

namespace morvalen::app {

// The breakpoint editor's fields, as typed.
struct BreakpointEditorFields {
    std::string editMethod;
    std::string editURL;
    std::string editStatusCode;
    std::vector<KeyValue> editHeaders;
    std::string editBody;
};

// Whether two sets of fields hold the same text (header row ids aside): an editor still showing
// what loadFromPaused gave has no edits to lose.
bool sameText(const BreakpointEditorFields& a, const BreakpointEditorFields& b);

// The item's values: headers sorted by lower-case name (ties in map order), the status code as
// decimal text (empty for a request), typographic quotes in the body made plain.
BreakpointEditorFields loadFromPaused(const PausedRequest& paused);

// U+201C and U+201D become '"', U+2018 and U+2019 become '\''.
std::string withPlainQuotes(std::string text);

// A decimal integer with an optional leading sign; nothing for empty or other text.
std::optional<int> statusCodeFromText(std::string_view text);

// One reason the editor's fields cannot be sent.
struct EditorProblem {
    enum class Field { method, url, statusCode, headerName, headerValue };
    Field field;
    std::optional<Uuid> row;  // the header row, for the two header fields
    std::string message;

    bool operator==(const EditorProblem&) const = default;
};

// What stops the fields from being sent as they are. Sending them anyway would give the client a
// 502 (the request cannot be written, or the answer cannot be framed) instead of the user's edit,
// so the editor shows these and sends nothing. Empty means the answer can go.
//   request:  the method and every used header name must be HTTP tokens; the URL must be an
//             absolute http or https address with a host;
//   response: the status code, when given, must be a number from 100 to 599;
//   both:     header values must not hold CR, LF or NUL (they would start a new field).
std::vector<EditorProblem> editorProblems(const BreakpointEditorFields& fields, PausedRequestType type);

// The answer "Forward" sends: headers (rows with an empty name left out, a later row of the same
// name winning) and body always; method and URL for a request; the status code read from the
// field for a response (absent when the field is empty, keeping the upstream status).
ModifiedRequest forwardAnswer(const BreakpointEditorFields& fields, PausedRequestType type);

}  // namespace morvalen::app
