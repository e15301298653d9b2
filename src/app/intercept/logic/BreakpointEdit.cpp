#include "app/intercept/logic/BreakpointEdit.h"

#include <algorithm>
#include <charconv>

#include "app/inspector/logic/BodyKind.h"
#include "app/inspector/logic/HexText.h"
#include "platform/Url.h"

namespace morvalen::app {

namespace {

// RFC 9110 token characters: what a method and a field name are made of.
bool isTokenCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

bool breaksFieldValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        result.append(text, start, at - start);
        result.append(to);
        start = at + from.size();
    }
    result.append(text, start);
    return result;
}

}  // namespace

std::string withPlainQuotes(std::string text) {
    text = replaceAll(text, "\u201C", "\"");
    text = replaceAll(text, "\u201D", "\"");
    text = replaceAll(text, "\u2018", "'");
    return replaceAll(text, "\u2019", "'");
}

bool sameText(const BreakpointEditorFields& a, const BreakpointEditorFields& b) {
    const auto sameRow = [](const KeyValue& x, const KeyValue& y) { return x.key == y.key && x.value == y.value; };
    const auto sameBytes = [](const std::shared_ptr<const std::string>& x, const std::shared_ptr<const std::string>& y) {
        return x == y || (x && y && *x == *y);
    };
    return a.editMethod == b.editMethod && a.editURL == b.editURL && a.editStatusCode == b.editStatusCode &&
           a.editBody == b.editBody && a.binaryBody == b.binaryBody && a.editHex == b.editHex &&
           sameBytes(a.replacedBody, b.replacedBody) &&
           std::equal(a.editHeaders.begin(), a.editHeaders.end(), b.editHeaders.begin(), b.editHeaders.end(), sameRow);
}

bool hasBinaryBody(const PausedRequest& paused) {
    return bodyFacts(paused.body, paused.headers, BodyCut::none, false).binary;
}

BreakpointEditorFields loadFromPaused(const PausedRequest& paused) {
    BreakpointEditorFields fields;
    fields.editMethod = paused.method;
    fields.editURL = paused.url;
    fields.editStatusCode = paused.statusCode ? std::to_string(*paused.statusCode) : std::string();
    for (const auto& [name, value] : paused.headers) {
        fields.editHeaders.push_back({Uuid::random(), name, value});
    }
    fields.binaryBody = hasBinaryBody(paused);
    if (!fields.binaryBody) fields.editBody = withPlainQuotes(paused.body);
    return fields;
}

std::optional<int> statusCodeFromText(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<EditorProblem> editorProblems(const BreakpointEditorFields& fields, PausedRequestType type) {
    using Field = EditorProblem::Field;
    std::vector<EditorProblem> problems;
    if (type == PausedRequestType::request) {
        if (!isToken(fields.editMethod)) {
            problems.push_back({Field::method, std::nullopt,
                                "The method must be one word of letters, digits or !#$%&'*+-.^_`|~"});
        }
        if (fields.editURL.empty()) {
            problems.push_back({Field::url, std::nullopt, "The URL is empty"});
        } else {
            const auto url = Url::parse(fields.editURL);
            if (!url || !url->hasHost() || (url->scheme != "http" && url->scheme != "https")) {
                problems.push_back({Field::url, std::nullopt,
                                    "The URL must be an absolute http:// or https:// address with a host"});
            }
        }
    } else if (!fields.editStatusCode.empty()) {
        const auto status = statusCodeFromText(fields.editStatusCode);
        if (!status || *status < 100 || *status > 599) {
            problems.push_back({Field::statusCode, std::nullopt,
                                "The status code must be a number from 100 to 599"});
        }
    }
    if (fields.editHex) {
        if (const HexParse parsed = parseHexText(*fields.editHex); !parsed.ok()) {
            problems.push_back({Field::body, std::nullopt, "The body's hex cannot be read: " + parsed.error});
        }
    }
    for (const KeyValue& row : fields.editHeaders) {
        if (row.key.empty()) continue;  // not sent
        if (!isToken(row.key)) {
            problems.push_back({Field::headerName, row.id,
                                "\"" + row.key + "\" is not a valid header name"});
        }
        if (breaksFieldValue(row.value)) {
            problems.push_back({Field::headerValue, row.id,
                                "The value of \"" + row.key + "\" holds a line break or NUL"});
        }
    }
    return problems;
}

ModifiedRequest forwardAnswer(const BreakpointEditorFields& fields, const PausedRequest& paused) {
    ModifiedRequest answer;
    answer.headers = headerFields(fields.editHeaders);
    if (fields.editHex) {
        HexParse parsed = parseHexText(*fields.editHex);
        if (parsed.ok()) answer.body = std::move(parsed.bytes);  // editorProblems refuses the rest
    } else if (fields.replacedBody) {
        answer.body = *fields.replacedBody;
    } else if (!fields.binaryBody && fields.editBody != withPlainQuotes(paused.body)) {
        answer.body = fields.editBody;
    }
    if (paused.type == PausedRequestType::response) {
        answer.statusCode = statusCodeFromText(fields.editStatusCode);
    } else {
        answer.method = fields.editMethod;
        answer.url = fields.editURL;
    }
    return answer;
}

}  // namespace morvalen::app
