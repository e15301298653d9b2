#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/Transaction.h"

namespace morvalen::app {

// What the record says about a body it keeps as text. The capture engine keeps bodies as UTF-8
// text: bytes that were not UTF-8 became U+FFFD, a decompressed body that was not UTF-8 became
// "(invalid UTF-8)", and a body over 64 MiB was cut and ends with a note. Such a body cannot be
// shown or sent again as the text it was.
struct BodyFacts {
    // Not text: an image, protobuf, an upload... shown as a hex dump, never as text.
    bool binary = false;
    // Some of the bytes are not in the record: replaced by U+FFFD, or the whole body by a note.
    bool lossy = false;
    // The record holds the first 64 MiB only.
    bool truncated = false;
};

BodyFacts bodyFacts(std::string_view body, const HeaderMap& headers);

// True for media types whose bodies are not text (image/png, application/octet-stream,
// application/grpc, protobuf, ...). SVG, JSON, XML and form posts are text.
bool isBinaryMediaType(std::string_view contentType);

// The value of the first header named Content-Type in any letter case; "" without one.
std::string headerValue(const HeaderMap& headers, std::string_view lowerCaseName);

// Rows of 16 cells, "00000010  89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52  |.PNG........IHDR|",
// for the recorded text from byte `offset`, at most `length` bytes of it. A U+FFFD that stands
// for bytes the record lost is one cell written "??".
std::string hexDump(std::string_view recorded, std::size_t offset, std::size_t length);

// The body's size in hex-dump cells: the record's bytes, with each U+FFFD that stands for lost
// bytes counted as one (close to the size on the wire, which the record does not keep).
std::size_t recordedCellCount(std::string_view recorded);

// "0 bytes", "1 byte", "1,234 bytes (1.2 KiB)", "10,485,760 bytes (10.0 MiB)".
std::string byteSizeText(std::size_t bytes);

}  // namespace morvalen::app
