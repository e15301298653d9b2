/*
 * Picks a file name for a saved body. A response's URL is tried first, and its last path segment
 * is used only when it passes a strict character and length check. Requests, and responses whose
 * URL gives nothing usable, get a fixed stem plus an extension worked out from the media type, so
 * the result is never empty.
 */
#include "app/inspector/logic/BodyFileName.h"

#include <algorithm>
#include <utility>

#include "platform/AsciiCase.h"
#include "platform/Url.h"

namespace morvalen::app {

bool isFileNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

namespace {

std::string fileNameInPath(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed) return {};
    const std::string& path = parsed->path;
    // Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
    // segment.
    const std::string segment = path.substr(path.rfind('/') + 1);
    const auto dot = segment.rfind('.');
    // The last dot needs something on both sides: "a.tar.gz" passes, ".env" and "name." do not.
    const bool named = dot != std::string::npos && dot > 0 && dot + 1 < segment.size() && segment.size() <= 100 &&
                       std::all_of(segment.begin(), segment.end(), isFileNameCharacter);
    return named ? segment : std::string();
}

std::string_view extensionFor(std::string_view contentType) {
    // "Text/HTML; charset=utf-8" is reduced to "text/html" before the lookup.
    std::string type = asciiLowercased(contentType.substr(0, contentType.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }), type.end());
    static constexpr std::pair<std::string_view, std::string_view> known[] = {
        {"image/png", ".png"},       {"image/jpeg", ".jpg"},        {"image/gif", ".gif"},
        {"image/webp", ".webp"},     {"image/svg+xml", ".svg"},     {"image/x-icon", ".ico"},
        {"image/vnd.microsoft.icon", ".ico"},                       {"application/json", ".json"},
        {"application/xml", ".xml"}, {"text/xml", ".xml"},          {"text/html", ".html"},
        {"text/css", ".css"},        {"text/javascript", ".js"},    {"application/javascript", ".js"},
        {"text/csv", ".csv"},        {"application/pdf", ".pdf"},   {"application/zip", ".zip"},
        {"application/gzip", ".gz"}, {"application/wasm", ".wasm"}, {"application/x-www-form-urlencoded", ".txt"},
    };
    // Exact names go before the suffix rules: image/svg+xml must give .svg here, not .xml below.
    for (const auto& [name, extension] : known) {
        if (type == name) return extension;
    }
    if (type.ends_with("+json")) return ".json";
    if (type.ends_with("+xml")) return ".xml";
    if (type.starts_with("text/")) return ".txt";
    return ".bin";
}

}  // namespace

std::string suggestedBodyFileName(std::string_view url, std::string_view contentType, bool request) {
    // A request's URL names where the body went, not the body.
    if (std::string name = request ? std::string() : fileNameInPath(url); !name.empty()) return name;
    return std::string(request ? "request-body" : "response-body") + std::string(extensionFor(contentType));
}

}  // namespace morvalen::app
