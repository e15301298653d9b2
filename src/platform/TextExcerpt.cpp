#include "platform/TextExcerpt.h"

#include <algorithm>
#include <cstdint>

#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool isContinuationByte(char c) { return (static_cast<std::uint8_t>(c) & 0xC0U) == 0x80U; }

bool isHiddenControl(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F;
}

// The last `limit` bytes of printable text, starting at a whole character.
std::string_view endWithin(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t from = text.size() - limit;
    while (from < text.size() && isContinuationByte(text[from])) ++from;
    return text.substr(from);
}

// The length of at most `limit` bytes of text that does not end inside a character: a cut
// before a continuation byte moves back to that character's start (three bytes at most).
std::size_t wholeCharacters(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    std::size_t size = limit;
    for (int step = 0; step < 3 && size > 0 && isContinuationByte(text[size]); ++step) --size;
    return size;
}

std::string_view startWithin(std::string_view text, std::size_t limit) {
    return text.substr(0, wholeCharacters(text, limit));
}

}  // namespace

std::string printableText(std::string_view bytes) {
    std::string text = decodeUtf8Lossy(bytes);
    if (std::none_of(text.begin(), text.end(), isHiddenControl)) return text;
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (isHiddenControl(c)) {
            shown += kReplacementCharacter;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string excerptAround(std::string_view text, std::size_t begin, std::size_t end,
                          std::size_t limit) {
    if (text.size() <= limit) {
        if (std::string whole = printableText(text); whole.size() <= limit) return whole;
    }
    begin = std::min(begin, text.size());
    end = std::clamp(end, begin, text.size());
    // Room for the marks on both sides is kept whatever happens, so the result never passes the
    // limit; a limit too small for them gives what fits of the span alone.
    const std::size_t marks = 2 * kEllipsis.size();
    const std::size_t room = limit > marks ? limit - marks : limit;

    // Printing can only grow the bytes, so reading as many bytes as there is room for is enough.
    const std::size_t spanRead = wholeCharacters(text.substr(begin, end - begin), room);
    const std::string span = printableText(text.substr(begin, spanRead));
    std::string middle(startWithin(span, room));
    const bool spanCut = spanRead < end - begin || middle.size() < span.size();
    // Half of what is left on each side; a side with less text gives its share to the other.
    const std::size_t left = spanCut ? 0 : room - middle.size();
    const std::size_t textAfter = text.size() - end;
    std::size_t beforeRoom = std::min(left / 2, begin);
    const std::size_t afterRoom = std::min(left - beforeRoom, textAfter);
    beforeRoom = std::min(left - afterRoom, begin);

    std::size_t beforeFrom = begin - std::min(begin, beforeRoom);
    for (int step = 0; step < 3 && beforeFrom < begin && isContinuationByte(text[beforeFrom]); ++step) {
        ++beforeFrom;  // the rest of a character that starts before the window
    }
    const std::string before = printableText(text.substr(beforeFrom, begin - beforeFrom));
    const std::string_view textAfterSpan = text.substr(end);
    const std::string after =
        spanCut ? std::string()
                : printableText(textAfterSpan.substr(0, wholeCharacters(textAfterSpan, afterRoom)));
    const std::string_view shownBefore = endWithin(before, beforeRoom);
    const std::string_view shownAfter = startWithin(after, afterRoom);

    std::string excerpt;
    excerpt.reserve(limit);
    // The text goes on before when bytes before the span were left out.
    const bool cutBefore = beforeFrom > 0 || shownBefore.size() < before.size();
    if (cutBefore && limit > marks) excerpt += kEllipsis;
    excerpt += shownBefore;
    excerpt += middle;
    excerpt += shownAfter;
    const bool cutAfter = spanCut || end + afterRoom < text.size() || shownAfter.size() < after.size();
    if (cutAfter && limit > marks) excerpt += kEllipsis;
    return excerpt;
}

std::string excerptOfStart(std::string_view text, std::size_t limit) {
    return excerptAround(text, 0, 0, limit);
}

}  // namespace morvalen
