#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Utf8Text.h"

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
};

// As the functions below, but also tells the caller when the output was cut at `limit`.
DecodedBody decompressIfNeededCapped(std::string_view data,
                                     std::optional<std::string_view> contentEncoding,
                                     std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressGzipCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressZlibCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);
DecodedBody decompressBrotliCapped(std::string_view data, std::size_t limit = kMaxDecodedBodyBytes);

// Never fail: on any problem the input comes back unchanged. Output is capped at
// kMaxDecodedBodyBytes.
std::string decompressIfNeeded(std::string_view data, std::optional<std::string_view> contentEncoding);
std::string decompressGzip(std::string_view data);  // gzip or zlib header, auto-detected
std::string decompressZlib(std::string_view data);  // zlib format, raw DEFLATE as the fallback

// The text a record keeps of a body: lossy UTF-8, at most 64 MiB of it, ending with the
// truncation note when the bytes were cut before (cut) or the text is cut here.
std::string recordedBodyText(std::string_view bytes, bool cut);

// Appends to a body kept for the record (the caller keeps it within 64 MiB). Once it passes
// 1 MiB its buffer takes the whole room at once, the truncation note's included: blocks that
// large are mapped memory, whose pages cost nothing until written, while growing by doubling
// copies the body and holds it twice for a moment (96 MiB at the step from 32 to 64 MiB, and
// 128 MiB when the note is appended to a full 64 MiB).
void appendToKeptBody(std::string& kept, std::string_view bytes);

}  // namespace morvalen
