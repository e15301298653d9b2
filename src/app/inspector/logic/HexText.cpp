#include "app/inspector/logic/HexText.h"

namespace morvalen::app {

namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string where(std::size_t line, std::size_t column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::string hexText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 3 + bytes.size() / 8);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (at > 0) text += at % 16 == 0 ? "\n" : at % 8 == 0 ? "  " : " ";
        const auto byte = static_cast<unsigned char>(bytes[at]);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

HexParse parseHexText(std::string_view text) {
    HexParse parse;
    parse.bytes.reserve(text.size() / 3 + 1);
    std::size_t line = 1;
    std::size_t column = 1;
    int high = -1;  // the first digit of a byte whose second is still to come
    std::size_t highLine = 0;
    std::size_t highColumn = 0;
    for (const char c : text) {
        const int value = digitValue(c);
        if (value >= 0) {
            if (high < 0) {
                high = value;
                highLine = line;
                highColumn = column;
            } else {
                parse.bytes += static_cast<char>(high << 4 | value);
                high = -1;
            }
        } else if (isSpace(c)) {
            if (high >= 0) {
                parse.error = "The hex digit at " + where(highLine, highColumn) + " has no pair: a byte is two digits";
                return parse;
            }
        } else {
            const auto byte = static_cast<unsigned char>(c);
            const bool printable = byte >= 0x20 && byte < 0x7f;
            parse.error = (printable ? "\"" + std::string(1, c) + "\"" : std::string("The character")) + " at " +
                          where(line, column) + " is not a hex digit";
            return parse;
        }
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) {
            ++column;
        }
    }
    if (high >= 0) {
        parse.error = "The hex digit at " + where(highLine, highColumn) + " has no pair: a byte is two digits";
    }
    return parse;
}

}  // namespace morvalen::app
