#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::app {

// A compressed message is inflated up to this size and cut there, so that a few kilobytes of
// compressed zeros cannot fill the memory of the window.
inline constexpr std::size_t kMaxInflatedGrpcMessageBytes = std::size_t{16} * 1024 * 1024;
// A body of many tiny messages lists this many; the rest are counted in the body's note.
inline constexpr std::size_t kMaxListedGrpcMessages = 10000;

// One length-prefixed message of a gRPC body: a flag byte (1: compressed), a 4-byte big-endian
// length, the message.
struct GrpcMessage {
    std::size_t offset = 0;             // of the 5-byte prefix in the body
    bool compressed = false;            // as the prefix flags it
    std::uint32_t declaredLength = 0;   // as the prefix states it
    // The message: inflated when it was compressed in a coding this view reads, else the bytes
    // as they came (for a truncated message, the part the body holds).
    std::string payload;
    bool inflated = false;
    // The body ends before the declared length does.
    bool truncated = false;
    // Why the payload is not the message as sent, or is only part of it; empty otherwise.
    std::string note;
};

struct GrpcBody {
    std::vector<GrpcMessage> messages;
    // Bytes after the last message too few for a prefix, or messages past the listing's limit;
    // empty when the body was read to its end.
    std::string note;
};

// The messages of one side's body; `encoding` is that side's grpc-encoding header ("" when it
// sent none). gzip and deflate are inflated; other codings are kept as they came, with a note.
// Never reads past the body: a message cut short is returned as far as it goes and marked.
GrpcBody splitGrpcBody(std::string_view body, std::string_view encoding);

}  // namespace morvalen::app
