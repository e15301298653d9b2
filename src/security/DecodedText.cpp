/*
 * Turns percent-encoded text and JSON string escapes back into the bytes they stand for, in one
 * left-to-right pass per call. Both decoders first look for a character that could start an escape
 * and return nothing without copying if there is none. They then build the result byte by byte,
 * and return nothing again if no escape turned out to be valid. A changed result goes through a
 * UTF-8 check last, because decoded bytes can form invalid sequences.
 */
#include "security/DecodedText.h"

#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at text[at], or -1.
long hexQuad(std::string_view text, std::size_t at) {
    // Checked before reading, so an escape cut off by the end of the text counts as invalid.
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Picks the shortest UTF-8 form for the code point: 0xE9 is below 0x800, so it becomes the two
// bytes 0xC3 0xA9. Surrogate values must be replaced before the call, since they would be encoded
// here as they are.
void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string asText(std::string bytes) {
    return isValidUtf8(bytes) ? std::move(bytes) : decodeUtf8Lossy(bytes);
}

char simpleEscape(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return '\0';
    }
}

}  // namespace

std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
    // Most texts have nothing to decode: no copy for them.
    if (text.find_first_of(plusIsSpace ? "%+" : "%") == std::string_view::npos) return std::nullopt;
    bool changed = false;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so "100%" and "%4" are copied unchanged.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skipping the digits keeps decoding to one level: "%2540" gives "%40", not "@".
            i += 2;
            changed = true;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
            changed = true;
        } else {
            out += c;
        }
    }
    if (!changed) return std::nullopt;
    // Checked only once the text is complete, since one character may span several escapes, as in
    // "%C3%A9".
    return asText(std::move(out));
}

std::optional<std::string> jsonUnescaped(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::nullopt;
    bool changed = false;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char next = text[i + 1];
        if (const char plain = simpleEscape(next); plain != '\0') {
            out += plain;
            ++i;
            changed = true;
            continue;
        }
        const long unit = next == 'u' ? hexQuad(text, i + 2) : -1;
        if (unit < 0) {
            // Only the backslash is copied. The character after it is read as ordinary text in the
            // next round.
            out += c;
            continue;
        }
        unsigned long code = static_cast<unsigned long>(unit);
        std::size_t consumed = 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = text.substr(i + 6, 2) == "\\u" ? hexQuad(text, i + 8) : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
                       (static_cast<unsigned long>(low) - 0xDC00);
                consumed = 12;
            } else {
                // With no low surrogate after it, only these six characters are consumed, so
                // whatever follows is decoded on its own.
                code = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            code = 0xFFFD;
        }
        appendUtf8(out, code);
        // The loop adds the last step itself, hence one less than the length of the escape.
        i += consumed - 1;
        changed = true;
    }
    if (!changed) return std::nullopt;
    return asText(std::move(out));
}

}  // namespace morvalen
