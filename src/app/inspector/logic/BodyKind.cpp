/*
 * Decides how a recorded body can be shown, and renders bytes and sizes as text. bodyFacts
 * combines the declared media type, UTF-8 validity and a count of control characters, with a
 * separate path for records that kept bodies as text. hexDump and recordedCellCount share one
 * notion of a cell, in which such a record's U+FFFD counts once although it takes three bytes.
 * Changing that step in one requires changing the other, or row offsets stop matching sizes.
 */
#include "app/inspector/logic/BodyKind.h"

#include <algorithm>
#include <cstdio>

#include "platform/AsciiCase.h"
#include "platform/Utf8Text.h"
#include "proxy/BodyDecoders.h"

namespace morvalen::app {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
constexpr std::string_view kNotUtf8Note = "(invalid UTF-8)";

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Text has few control characters; protobuf or a packed format that happens to be valid UTF-8
// has many (field tags, lengths, zeros).
bool hasBinaryControls(std::string_view body) {
    // Only the first 64 KiB is scanned, which bounds the cost on large bodies.
    const std::string_view sample = body.substr(0, 64 * 1024);
    std::size_t controls = 0;
    for (const char c : sample) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) return true;
        // ESC (0x1b) starts terminal colour sequences, so like tabs and line breaks it can occur
        // in text and is not counted.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && byte != 0x1b) {
            ++controls;
        }
    }
    // In 200 bytes, 2 controls give 200 > 200, still text, and 3 give 300, binary. Below 100 bytes
    // a single one is enough.
    return controls * 100 > sample.size();  // more than 1 %
}

}  // namespace

std::string headerValue(const http::HttpHeaders& headers, std::string_view lowerCaseName) {
    for (const auto& [name, value] : headers) {
        // Only the recorded name is folded, so the caller must pass `lowerCaseName` in lower case
        // already.
        if (asciiLowercased(name) == lowerCaseName) return value;
    }
    return {};
}

bool isBinaryMediaType(std::string_view contentType) {
    std::string type = asciiLowercased(contentType.substr(0, contentType.find(';')));
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }),
               type.end());
    const auto startsWith = [&](std::string_view prefix) { return type.rfind(prefix, 0) == 0; };
    if (startsWith("image/")) return type != "image/svg+xml";
    if (startsWith("audio/") || startsWith("video/") || startsWith("font/")) return true;
    for (const std::string_view binary :
         {"application/octet-stream", "application/pdf", "application/zip", "application/gzip",
          "application/x-gzip", "application/x-tar", "application/x-7z-compressed", "application/wasm",
          "application/protobuf", "application/x-protobuf", "application/vnd.google.protobuf",
          "application/x-google-protobuf", "application/msgpack", "application/x-msgpack",
          "application/cbor", "application/vnd.apple.mpegurl.binary"}) {
        if (type == binary) return true;
    }
    // Prefixes catch variants such as application/grpc+proto.
    return startsWith("application/grpc") || startsWith("application/vnd.ms-") ||
           startsWith("application/x-shockwave-flash");
}

BodyFacts bodyFacts(std::string_view body, const http::HttpHeaders& headers, BodyCut cut,
                    bool keptAsText) {
    BodyFacts facts;
    // Set before the empty check, so a body cut to nothing still reports as truncated.
    facts.truncated = cut != BodyCut::none;
    if (body.empty()) return facts;
    const bool binaryType = isBinaryMediaType(headerValue(headers, "content-type"));
    if (!keptAsText) {
        // The bytes were kept exactly here, so `lossy` stays false.
        facts.binary = binaryType || !isValidUtf8(body) || hasBinaryControls(body);
        return facts;
    }
    facts.truncated = facts.truncated || endsWith(body, kTruncatedRawBodyMarker) ||
                      endsWith(body, kTruncatedBodyMarker);
    // Comparing the first line only lets the note match even when more lines follow it.
    const bool onlyANote = body.substr(0, body.find('\n')) == kNotUtf8Note;
    facts.lossy = onlyANote || body.find(kReplacementCharacter) != std::string_view::npos;
    facts.binary = facts.lossy || binaryType || hasBinaryControls(body);
    return facts;
}

std::string hexDump(std::string_view recorded, std::size_t offset, std::size_t length,
                    bool keptAsText) {
    constexpr std::size_t perRow = 16;
    std::string out;
    // An offset past the end is clamped, giving an empty dump.
    std::size_t at = std::min(offset, recorded.size());
    const std::size_t end = std::min(recorded.size(), at + length);
    // Offsets count cells from the start of the body, so a lost byte moves later rows by one.
    std::size_t cellsBefore = recordedCellCount(recorded.substr(0, at), keptAsText);
    char buffer[16];
    while (at < end) {
        std::snprintf(buffer, sizeof buffer, "%08zx  ", cellsBefore);
        std::string hex = buffer;
        std::string ascii;
        std::size_t cells = 0;
        for (; cells < perRow && at < end; ++cells) {
            // A U+FFFD starting before `end` is taken whole, so the dump may read up to two bytes
            // past the requested range.
            if (keptAsText && recorded.substr(at, 3) == kReplacementCharacter) {
                hex += "?? ";
                ascii += '?';
                at += 3;
            } else {
                const auto byte = static_cast<unsigned char>(recorded[at++]);
                std::snprintf(buffer, sizeof buffer, "%02x ", byte);
                hex += buffer;
                ascii += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            }
            if (cells == 7) hex += ' ';
        }
        cellsBefore += cells;
        // Pads to the width of a full row: 10 for the offset, 48 for the cells, 1 for the middle
        // gap. A last row of 5 cells has 25 characters and grows to 59, which keeps the '|' column
        // aligned.
        hex.resize(10 + perRow * 3 + 1, ' ');
        out += hex + " |" + ascii + "|\n";
    }
    return out;
}

std::size_t recordedCellCount(std::string_view recorded, bool keptAsText) {
    if (!keptAsText) return recorded.size();
    std::size_t cells = 0;
    for (std::size_t at = 0; at < recorded.size(); ++cells) {
        // "a", U+FFFD, "b" is 5 bytes and 3 cells.
        at += recorded.substr(at, 3) == kReplacementCharacter ? std::size_t{3} : std::size_t{1};
    }
    return cells;
}

std::string byteSizeText(std::size_t bytes) {
    const std::string plain = std::to_string(bytes);
    std::string digits;
    for (std::size_t at = 0; at < plain.size(); ++at) {
        // A comma goes where the digits left are a multiple of three: 10485760 gets one with 6
        // left and one with 3 left, giving 10,485,760.
        if (at > 0 && (plain.size() - at) % 3 == 0) digits += ',';
        digits += plain[at];
    }
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return digits + " bytes";
    char scaled[32];
    if (bytes < 1024 * 1024) {
        std::snprintf(scaled, sizeof scaled, "%.1f KiB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(scaled, sizeof scaled, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return digits + " bytes (" + scaled + ")";
}

}  // namespace morvalen::app
