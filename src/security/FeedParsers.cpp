/*
 * Extracts the http and https URLs from the text of three threat feeds. Each parser splits the
 * text into lines, takes the URL from its column or from the whole line, trims it and keeps it
 * only if isAcceptedFeedURL agrees. Lines that don't fit are skipped, so one bad row does not stop
 * the rest.
 */
#include "security/FeedParsers.h"

namespace morvalen {

namespace {

// Length of the newline sequence starting at `at`, or 0 when there is none.
std::size_t newlineLength(std::string_view text, std::size_t at) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative numbers.
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x0A && byte <= 0x0D) return 1;
    const auto rest = text.substr(at);
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

std::string_view trimmedOf(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

}  // namespace

// The lines are views into the text, which must outlive them. There is at least one line, even for
// empty text, and text ending in a newline gives a final empty line.
std::vector<std::string_view> splitFeedLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (const auto length = newlineLength(text, at); length > 0) {
            lines.push_back(text.substr(start, at - start));
            at += length;
            start = at;
        } else {
            ++at;
        }
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> parseCSVLine(std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    // Quoting starts afresh on each line. A quote left open turns the remaining commas into field
    // text.
    bool insideQuotes = false;
    for (const char c : line) {
        if (c == '"') {
            insideQuotes = !insideQuotes;
        } else if (c == ',' && !insideQuotes) {
            fields.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // field.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty() || !fields.empty()) fields.push_back(std::move(current));
    return fields;
}

bool isAcceptedFeedURL(std::string_view url) {
    // The comparison is case-sensitive, and the text must begin with the scheme, with no space
    // before it.
    return url.starts_with("http://") || url.starts_with("https://");
}

std::vector<std::string> parseURLhaus(std::string_view text) {
    std::vector<std::string> urls;
    for (const auto line : splitFeedLines(text)) {
        if (line.empty() || line.starts_with("#") || line.starts_with("id,")) continue;
        const auto fields = parseCSVLine(line);
        if (fields.size() < 3) continue;
        const auto url = trimmedOf(fields[2], "\"");
        // The view points into fields, which ends with this round, so the URL is copied here.
        if (isAcceptedFeedURL(url)) urls.emplace_back(url);
    }
    return urls;
}

std::vector<std::string> parsePhishTank(std::string_view text) {
    std::vector<std::string> urls;
    const auto lines = splitFeedLines(text);
    // The first line is the column header.
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const auto line = lines[index];
        if (line.empty()) continue;
        const auto fields = parseCSVLine(line);
        if (fields.size() < 2) continue;
        const auto url = trimmedOf(fields[1], "\"");
        if (isAcceptedFeedURL(url)) urls.emplace_back(url);
    }
    return urls;
}

std::vector<std::string> parseOpenPhish(std::string_view text) {
    std::vector<std::string> urls;
    for (const auto line : splitFeedLines(text)) {
        const auto url = trimmedOf(line, " \t");
        // Empty lines need no check of their own, because they fail this one.
        if (isAcceptedFeedURL(url)) urls.emplace_back(url);
    }
    return urls;
}

}  // namespace morvalen
