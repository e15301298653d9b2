// Validation and lossy decoding of UTF-8, for captured bodies and everything that shows them.
#include <algorithm>
#include <cstdint>

#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct SequenceScan {
    std::size_t length = 0;  // bytes that belong to this sequence (or to its maximal invalid subpart)
    bool valid = false;
};

// Looks at the sequence starting at `pos`. A valid sequence reports its full length; an invalid one
// reports its maximal subpart (the longest prefix that could still have begun a valid sequence, at
// least one byte), which is what one U+FFFD stands for.
SequenceScan scanSequence(std::string_view bytes, std::size_t pos) {
    const auto byteAt = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byteAt(pos);
    if (lead < 0x80) return {1, true};

    std::size_t needed = 0;
    // Bounds for the first continuation byte; they exclude overlongs, surrogates and > U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }

    std::size_t length = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        const auto index = pos + length;
        if (index >= bytes.size()) return {length, false};
        const std::uint8_t next = byteAt(index);
        if (next < low || next > high) return {length, false};
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    return {length, true};
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    appendUtf8Lossy(out, bytes, std::string::npos);
    return out;
}

std::size_t appendUtf8Lossy(std::string& out, std::string_view bytes, std::size_t limit) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto scan = scanSequence(bytes, pos);
        const std::string_view piece = scan.valid ? bytes.substr(pos, scan.length)
                                                  : kReplacementCharacter;
        if (piece.size() > limit - std::min(limit, out.size())) break;
        out.append(piece);
        pos += scan.length;
    }
    return pos;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const auto scan = scanSequence(bytes, pos);
        if (!scan.valid) return false;
        pos += scan.length;
    }
    return true;
}

std::size_t utf8CharacterCount(std::string_view text) {
    // Invalid input counts one character per replacement, matching what decodeUtf8Lossy shows.
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += scanSequence(text, pos).length) ++count;
    return count;
}

}  // namespace morvalen
