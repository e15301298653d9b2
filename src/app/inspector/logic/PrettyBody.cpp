#include "app/inspector/logic/PrettyBody.h"

#include <nlohmann/json.hpp>

#include "platform/AsciiCase.h"

namespace morvalen::app {

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isJsonSpace(text[at])) ++at;
    return at;
}

void newLine(std::string& out, int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The first Content-Type value (names compared in lower case), lower-cased; "" without one.
std::string contentType(const http::HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (asciiLowercased(name) == "content-type") return asciiLowercased(value);
    }
    return {};
}

}  // namespace

bool looksLikeJson(std::string_view body) {
    const std::size_t first = body.find_first_not_of(" \t\n\r\v\f");
    return first != std::string_view::npos && (body[first] == '{' || body[first] == '[');
}

std::optional<std::string> prettyPrintedJson(std::string_view text) {
    const std::size_t first = skipSpace(text, 0);
    if (first == text.size() || (text[first] != '{' && text[first] != '[')) return std::nullopt;
    // Validation without building a tree; the layout below relies on it.
    if (!nlohmann::json::accept(text)) return std::nullopt;

    std::string out;
    out.reserve(text.size() + text.size() / 4);
    int depth = 0;
    for (std::size_t at = first; at < text.size(); ++at) {
        const char c = text[at];
        switch (c) {
        case '"': {
            // Copied as written, escapes included.
            const std::size_t start = at++;
            while (text[at] != '"') at += text[at] == '\\' ? std::size_t{2} : std::size_t{1};
            out.append(text.substr(start, at - start + 1));
            break;
        }
        case '{':
        case '[': {
            const std::size_t next = skipSpace(text, at + 1);
            if (text[next] == '}' || text[next] == ']') {
                out += c;
                out += text[next];
                at = next;
                break;
            }
            out += c;
            newLine(out, ++depth);
            break;
        }
        case '}':
        case ']':
            newLine(out, --depth);
            out += c;
            break;
        case ',':
            out += ',';
            newLine(out, depth);
            break;
        case ':':
            out += ": ";
            break;
        default:
            if (!isJsonSpace(c)) out += c;
        }
    }
    return out;
}

PrettyBody detectPrettyBody(const std::string& body, const http::HttpHeaders& headers) {
    if (contentType(headers).find("application/json") != std::string::npos || looksLikeJson(body)) {
        if (auto pretty = prettyPrintedJson(body)) return {std::move(*pretty), "json"};
    }
    return {body, std::nullopt};
}

bool validateAndFormatJSON(std::string& body) {
    auto pretty = prettyPrintedJson(body);
    if (!pretty) return false;
    body = std::move(*pretty);
    return true;
}

}  // namespace morvalen::app
