#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/inspector/logic/HeaderRows.h"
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
    std::string editBody;  // a text body
    // A body that is not text is never edited as text (the text would not hold its bytes): it
    // goes as it was paused unless the user replaced it with a file's bytes or edits it as hex.
    bool binaryBody = false;
    std::shared_ptr<const std::string> replacedBody;
    std::optional<std::string> editHex;
};

// Whether two sets of fields hold the same text (header row ids aside): an editor still showing
// what loadFromPaused gave has no edits to lose.
bool sameText(const BreakpointEditorFields& a, const BreakpointEditorFields& b);

// Whether the paused body is not text (by its type, its bytes or its control characters).
bool hasBinaryBody(const PausedRequest& paused);

// The item's values: header rows in wire order (a repeated field on rows of its own), the status
// code as decimal text (empty for a request), and a text body with typographic quotes made
// plain; a body that is not text is left out (binaryBody).
BreakpointEditorFields loadFromPaused(const PausedRequest& paused);

// U+201C and U+201D become '"', U+2018 and U+2019 become '\''.
std::string withPlainQuotes(std::string text);

// A decimal integer with an optional leading sign; nothing for empty or other text.
std::optional<int> statusCodeFromText(std::string_view text);

// One reason the editor's fields cannot be sent.
struct EditorProblem {
    enum class Field { method, url, statusCode, headerName, headerValue, body };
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
//   both:     header values must not hold CR, LF or NUL (they would start a new field), and a
//             body edited as hex must read as bytes.
std::vector<EditorProblem> editorProblems(const BreakpointEditorFields& fields, PausedRequestType type);

// The answer "Forward" sends for the paused item: the header rows as fields in row order (rows
// with an empty name left out, a name on two rows sent twice; unchanged rows give the paused
// fields); method and URL for a request; the status code read from the field for a response
// (absent when the field is empty, keeping the upstream status). A body only when it was
// edited: the typed text, a file's bytes or the hex read back. Otherwise the paused bytes go as
// they came, typographic quotes and all.
ModifiedRequest forwardAnswer(const BreakpointEditorFields& fields, const PausedRequest& paused);

}  // namespace morvalen::app
