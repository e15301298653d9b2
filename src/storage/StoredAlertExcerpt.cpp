#include "storage/StoredAlertExcerpt.h"

#include <exception>

#include "platform/TextExcerpt.h"
#include "platform/Utf8Text.h"
#include "proxy/RecordRedaction.h"
#include "storage/TransactionRow.h"

namespace morvalen {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Older rows kept every header field as JSON (an object, later a list of pairs); excerpts are
// plain lines, and a field name never starts with either bracket.
bool isHeaderObject(std::string_view text) {
    return text.starts_with('{') || text.starts_with('[');
}

std::optional<std::string> headerLines(std::string_view object) {
    try {
        std::string lines;
        for (const auto& field : redactedRecordHeaders(decodeHeaderFields(object))) {
            if (!lines.empty()) lines += '\n';
            lines.append(field.name).append(": ").append(field.value);
        }
        return lines;
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable: the row simply shows no headers
    }
}

// The text around the value when the text holds it, else its start; "…" at the end when the
// stored value went on past what was read.
std::string excerptOf(std::string_view text, std::string_view value, bool cutShort) {
    const std::size_t limit = cutShort ? alertTextLimit - kEllipsis.size() : alertTextLimit;
    const auto at = value.empty() ? std::string_view::npos : text.find(value);
    std::string excerpt = at == std::string_view::npos
                              ? excerptOfStart(text, limit)
                              : excerptAround(text, at, at + value.size(), limit);
    if (cutShort && !excerpt.ends_with(kEllipsis)) excerpt += kEllipsis;
    return excerpt;
}

}  // namespace

std::optional<AlertExcerpt> storedAlertExcerpt(
    const std::optional<SqliteConnection::ValuePrefix>& body,
    const std::optional<std::string>& headers, std::string_view matchedValue) {
    using Part = AlertExcerpt::Part;
    std::optional<std::string_view> bodyText;
    bool bodyCut = false;
    if (body) {
        bodyCut = body->totalBytes > body->bytes.size();
        // A read that stopped inside a character would show it as U+FFFD.
        bodyText = std::string_view(body->bytes).substr(
            0, bodyCut ? utf8PrefixLength(body->bytes, body->bytes.size()) : body->bytes.size());
    }
    if (headers && isHeaderObject(*headers)) {
        const auto lines = headerLines(*headers);
        const bool inBody = bodyText && !matchedValue.empty() &&
                            bodyText->find(matchedValue) != std::string_view::npos;
        if (!inBody && lines && !matchedValue.empty() &&
            lines->find(matchedValue) != std::string::npos) {
            return AlertExcerpt{Part::requestHeaders, excerptOf(*lines, matchedValue, false)};
        }
    } else if (headers) {
        return AlertExcerpt{Part::requestHeaders, excerptOf(*headers, matchedValue, false)};
    }
    if (bodyText && !bodyText->empty()) {
        return AlertExcerpt{Part::requestBody, excerptOf(*bodyText, matchedValue, bodyCut)};
    }
    return std::nullopt;
}

}  // namespace morvalen
