/*
 * Classifies a body by its declared type first and by its bytes second. The type can only rule a
 * body out; a textual or missing type still has to pass the byte tests. The type list is consulted
 * before the body is scanned, so a large declared upload is rejected without reading it.
 */
#include "security/TextualBody.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/AsciiCase.h"
#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

// Whole families of binary types.
constexpr std::array<std::string_view, 4> kBinaryTypePrefixes{"image/", "audio/", "video/", "font/"};

// Single binary types; every "application/grpc..." type counts too ("+proto", "-web").
constexpr std::array<std::string_view, 13> kBinaryTypes{
    "application/octet-stream", "application/zip",           "application/gzip",
    "application/x-gzip",       "application/x-tar",         "application/x-7z-compressed",
    "application/pdf",          "application/x-protobuf",    "application/protobuf",
    "application/vnd.google.protobuf", "application/wasm",
    "application/msgpack",      "application/cbor"};

// "type/subtype" without parameters or white space, lower case.
std::string mediaType(std::string_view contentType) {
    // Without a ';' the position is npos and the whole value is kept. "Text/HTML; charset=utf-8"
    // becomes "text/html".
    const auto end = contentType.find(';');
    std::string_view type = contentType.substr(0, end);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    return asciiLowercased(type);
}

bool isBinaryType(std::string_view contentType) {
    const std::string type = mediaType(contentType);
    // No declared type is no evidence of binary data, so the bytes decide.
    if (type.empty()) return false;
    const auto startsWith = [&type](std::string_view prefix) { return type.starts_with(prefix); };
    if (std::any_of(kBinaryTypePrefixes.begin(), kBinaryTypePrefixes.end(), startsWith)) return true;
    if (type.starts_with("application/grpc")) return true;
    return std::find(kBinaryTypes.begin(), kBinaryTypes.end(), type) != kBinaryTypes.end();
}

bool holdsControlBytes(std::string_view body) {
    return std::any_of(body.begin(), body.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below
        // 0x20 and make every non-ASCII text look binary.
        const auto byte = static_cast<std::uint8_t>(c);
        return (byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || byte == 0x7F;
    });
}

}  // namespace

bool isTextualBody(std::string_view contentType, std::string_view body) {
    // Comes before the type test, so an empty body declared as "image/png" is text too.
    if (body.empty()) return true;
    if (isBinaryType(contentType)) return false;
    if (holdsControlBytes(body)) return false;
    // U+FFFD is itself valid UTF-8, so the last test would let it pass.
    if (body.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
    return isValidUtf8(body);
}

}  // namespace morvalen
