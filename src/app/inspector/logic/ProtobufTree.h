#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::app {

// Nested messages are tried this deep; deeper ones are shown as bytes.
inline constexpr int kMaxProtobufDepth = 32;
// A message decodes into at most this many fields (nested ones counted); the rest is not read.
inline constexpr std::size_t kMaxProtobufFields = 100000;

enum class WireType : std::uint8_t { varint = 0, i64 = 1, len = 2, groupStart = 3, groupEnd = 4, i32 = 5 };

// "varint", "i64", "len", "group start", "group end", "i32".
std::string_view wireTypeName(WireType type);

// One field of a message decoded without its schema.
struct ProtobufField {
    std::uint64_t number = 0;
    WireType wireType = WireType::varint;
    std::size_t offset = 0;  // of its tag, in the message the decoding started from
    // varint, i64 and i32: the value (fixed ones little-endian, as sent).
    std::uint64_t scalar = 0;
    // len: where its bytes stand in the message the decoding started from.
    std::size_t valueOffset = 0;
    std::size_t valueLength = 0;
    // len: its bytes read completely as a message of these fields.
    bool nested = false;
    std::vector<ProtobufField> fields;
};

struct ProtobufDecoding {
    std::vector<ProtobufField> fields;
    // Empty when the whole message was read; else why the reading stopped and at which byte
    // (the fields before it are kept).
    std::string error;
    bool complete() const { return error.empty(); }
};

// Reads a message as a tree of fields without knowing its schema. A len field's bytes that are
// not printable text are tried as a nested message and kept as one when they read completely. Groups (wire types 3 and 4) are
// not supported and stop the reading, as do malformed bytes. Hostile input costs at most
// kMaxProtobufDepth passes over the bytes.
ProtobufDecoding decodeProtobuf(std::string_view message);

// How a len field's bytes read when they are not shown as a message: text when they are UTF-8
// without control characters (tab and line breaks allowed), else bytes.
bool isPrintableText(std::string_view bytes);

// A field's value on one line, as the tree shows it; `message` is the one the decoding started
// from. varint: "150 (sint 75)", and "18446744073709551615 (int64 -1, sint -9223372036854775808)"
// past the signed range; i32/i64: "1065353216 (float 1)", with the signed value when it differs;
// len: "\"text\"" (line breaks as \n), "{2 fields}" for a message, hex for bytes ("0a 03 …", at
// most 32 bytes, then the count), and "packed varints: 1, 2, 3" after bytes that read as them.
std::string protobufValueText(const ProtobufField& field, std::string_view message);

// The varints of a packed repeated field; empty when the bytes are not exactly a run of them.
std::vector<std::uint64_t> packedVarints(std::string_view bytes);

}  // namespace morvalen::app
