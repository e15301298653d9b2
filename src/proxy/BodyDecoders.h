#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Utf8Text.h"
#include "proxy/Transaction.h"

namespace morvalen {

// Decompressed bodies are cut here so that a small compression bomb cannot exhaust memory.
inline constexpr std::size_t kMaxDecodedBodyBytes = std::size_t{64} * 1024 * 1024;
// Ends the recorded text of a body that was cut there, so the record does not pass for whole.
inline constexpr std::string_view kTruncatedBodyMarker =
    "[Body truncated: decompressed size exceeds 64 MiB]";

// Ends the recorded text of a body of which only the first 64 MiB were kept.
inline constexpr std::string_view kTruncatedRawBodyMarker =
    "[Body truncated: size exceeds 64 MiB]";

struct DecodedBody {
    std::string bytes;
    bool truncated = false;  // true when output past the limit was dropped
    bool failed = false;     // the input could not be decoded and came back unchanged
};

// As the functions below, but also tells the caller when the output was cut at `limit`.
DecodedBody decompressIfNeededCapped(std::string_view data,
                                     std::optional<std::string_view> contentEncoding,
                                     std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressGzipCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressZlibCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressBrotliCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressZstdCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);

// Never fail: on any problem the input comes back unchanged. Output is capped at
// kMaxDecodedBodyBytes.
std::string decompressIfNeeded(std::string_view data, std::optional<std::string_view> contentEncoding);
std::string decompressGzip(std::string_view data);  // gzip or zlib header, auto-detected
std::string decompressZlib(std::string_view data);  // zlib format, raw DEFLATE as the fallback

// What the record keeps of a response body: its bytes with the Content-Encoding undone.
struct RecordedResponseBody {
    std::string bytes;
    BodyCut cut = BodyCut::none;
    std::string decodedFrom;  // the coding undone ("gzip", "br, zstd"); empty: kept as it came
};

// Undoes every coding of a Content-Encoding list (applied in the order listed, so undone in
// reverse), capped at kMaxDecodedBodyBytes. A coding that is unknown or fails to decode leaves
// the bytes as they came. rawCut says the bytes are only the first part of the body.
RecordedResponseBody recordResponseBody(std::string raw, bool rawCut,
                                        std::optional<std::string_view> contentEncoding);

// Appends to a body kept for the record (the caller keeps it within 64 MiB). Once it passes
// 1 MiB its buffer takes the whole room at once: blocks that large are mapped memory, whose
// pages cost nothing until written, while growing by doubling copies the body and holds it
// twice for a moment (96 MiB at the step from 32 to 64 MiB).
void appendToKeptBody(std::string& kept, std::string_view bytes);

}  // namespace morvalen
