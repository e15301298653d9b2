/*
 * Tells whether a range of text is covered by a UUID, by testing each 36-byte window that contains
 * the whole range.
 */
#include "security/UuidText.h"

namespace morvalen {

namespace {

constexpr std::size_t kUuidLength = 36;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUuid(std::string_view candidate) {
    for (std::size_t i = 0; i < kUuidLength; ++i) {
        const bool dashHere = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashHere ? candidate[i] != '-' : !isHexDigit(candidate[i])) return false;
    }
    return true;
}

}  // namespace

bool liesInsideUuid(std::string_view text, std::size_t begin, std::size_t end) {
    if (begin > end || end > text.size() || end - begin > kUuidLength) return false;
    // A window has to reach `end` and start no later than `begin`: for [40, 56) the starts 20 to
    // 40 are tried.
    const std::size_t firstStart = end >= kUuidLength ? end - kUuidLength : 0;
    for (std::size_t start = firstStart; start <= begin; ++start) {
        // Keeps isUuid() within its 36 bytes; later starts would overrun too.
        if (start + kUuidLength > text.size()) break;
        if (isUuid(text.substr(start, kUuidLength))) return true;
    }
    return false;
}

}  // namespace morvalen
