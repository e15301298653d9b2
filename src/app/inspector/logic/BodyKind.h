#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "proxy/Transaction.h"

namespace morvalen::app {

// What the inspector needs to know of a recorded body. The record keeps bodies as bytes; records
// of earlier versions (Transaction::bodiesKeptAsText) kept them as UTF-8 text, where bytes that
// were not UTF-8 became U+FFFD, a decompressed body that was not UTF-8 became "(invalid UTF-8)"
// and a cut body ends with a note. Such a body cannot be shown or sent again as it was.
struct BodyFacts {
    // Not text: an image, protobuf, an upload... shown as a hex dump, never as text.
    bool binary = false;
    // An earlier version's record lost some of the bytes: U+FFFD, or the whole body a note.
    bool lossy = false;
    // The record holds the first part only.
    bool truncated = false;
};

BodyFacts bodyFacts(std::string_view body, const http::HttpHeaders& headers, BodyCut cut,
                    bool keptAsText);

// True for media types whose bodies are not text (image/png, application/octet-stream,
// application/grpc, protobuf, ...). SVG, JSON, XML and form posts are text.
bool isBinaryMediaType(std::string_view contentType);

// The value of the first header named Content-Type in any letter case; "" without one.
std::string headerValue(const http::HttpHeaders& headers, std::string_view lowerCaseName);

// Rows of 16 cells, "00000010  89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52  |.PNG........IHDR|",
// for the recorded body from byte `offset`, at most `length` bytes of it. In a body an earlier
// version kept as text, a U+FFFD that stands for lost bytes is one cell written "??".
std::string hexDump(std::string_view recorded, std::size_t offset, std::size_t length,
                    bool keptAsText = false);

// The body's size in hex-dump cells: its bytes or, kept as text, the record's bytes with each
// U+FFFD that stands for lost bytes counted as one.
std::size_t recordedCellCount(std::string_view recorded, bool keptAsText = false);

// "0 bytes", "1 byte", "1,234 bytes (1.2 KiB)", "10,485,760 bytes (10.0 MiB)".
std::string byteSizeText(std::size_t bytes);

}  // namespace morvalen::app
