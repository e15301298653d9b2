#include "app/inspector/logic/ProtobufTree.h"

#include <bit>
#include <charconv>
#include <optional>

#include "platform/Utf8Text.h"

namespace morvalen::app {

namespace {

constexpr std::uint64_t kMaxFieldNumber = (std::uint64_t{1} << 29) - 1;
constexpr std::size_t kMaxVarintBytes = 10;
constexpr std::size_t kHexShownBytes = 32;

// Reads a varint at `at`, moving `at` past it; nothing when it runs past `end` or past 64 bits.
std::optional<std::uint64_t> readVarint(std::string_view bytes, std::size_t& at, std::size_t end) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes && at < end; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at++]);
        // The tenth byte holds bit 63 only.
        if (i == kMaxVarintBytes - 1 && byte > 1) return std::nullopt;
        value |= std::uint64_t{byte & 0x7fu} << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

std::uint64_t littleEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::string byteNote(std::size_t at, const std::string& what) { return "byte " + std::to_string(at) + ": " + what; }

// One decoding: the message, and how many fields it may still keep.
class Decoder {
public:
    explicit Decoder(std::string_view message) : message_(message) {}

    // Decodes [begin, end) into `out`; returns why it stopped early, empty when it read it all.
    std::string decode(std::size_t begin, std::size_t end, int depth, std::vector<ProtobufField>& out) {
        std::size_t at = begin;
        while (at < end) {
            if (kept_ >= kMaxProtobufFields) {
                return byteNote(at, "stopped after " + std::to_string(kMaxProtobufFields) + " fields");
            }
            ProtobufField field;
            field.offset = at;
            const auto tag = readVarint(message_, at, end);
            if (!tag) return byteNote(field.offset, "the field's tag is cut off or too long");
            if (*tag > 0xffffffffu) return byteNote(field.offset, "the field's tag is larger than 32 bits");
            field.number = *tag >> 3;
            const auto wireType = static_cast<std::uint8_t>(*tag & 7);
            if (field.number == 0 || field.number > kMaxFieldNumber) {
                return byteNote(field.offset, "field number " + std::to_string(field.number) + " is not valid");
            }
            if (wireType > 5) {
                return byteNote(field.offset, "wire type " + std::to_string(wireType) + " does not exist");
            }
            field.wireType = static_cast<WireType>(wireType);
            switch (field.wireType) {
            case WireType::varint: {
                const auto value = readVarint(message_, at, end);
                if (!value) return byteNote(field.offset, "the varint of field " + std::to_string(field.number) + " is cut off or too long");
                field.scalar = *value;
                break;
            }
            case WireType::i64:
            case WireType::i32: {
                const std::size_t size = field.wireType == WireType::i64 ? 8 : 4;
                if (end - at < size) return byteNote(field.offset, "field " + std::to_string(field.number) + " is cut off");
                field.scalar = littleEndian(message_, at, size);
                at += size;
                break;
            }
            case WireType::len: {
                const auto length = readVarint(message_, at, end);
                if (!length) return byteNote(field.offset, "the length of field " + std::to_string(field.number) + " is cut off or too long");
                if (*length > end - at) {
                    return byteNote(field.offset, "field " + std::to_string(field.number) + " declares " +
                                                      std::to_string(*length) + " bytes, " + std::to_string(end - at) + " are left");
                }
                field.valueOffset = at;
                field.valueLength = static_cast<std::size_t>(*length);
                at += field.valueLength;
                tryNested(field, depth);
                break;
            }
            case WireType::groupStart:
            case WireType::groupEnd:
                return byteNote(field.offset, "field " + std::to_string(field.number) +
                                                  " is a group (wire type " + std::to_string(wireType) + "), which is not supported");
            }
            out.push_back(std::move(field));
            ++kept_;
        }
        return {};
    }

private:
    // Keeps the bytes as a message when they read completely; what a failed try kept is given back.
    // Printable text is left as text: short strings often read as a message too ("hi" is field 13,
    // varint 105), while a real message nearly always holds a tag or length below 0x20.
    void tryNested(ProtobufField& field, int depth) {
        if (field.valueLength == 0 || depth + 1 >= kMaxProtobufDepth) return;
        if (isPrintableText(message_.substr(field.valueOffset, field.valueLength))) return;
        const std::size_t keptBefore = kept_;
        std::vector<ProtobufField> inner;
        if (decode(field.valueOffset, field.valueOffset + field.valueLength, depth + 1, inner).empty()) {
            field.nested = true;
            field.fields = std::move(inner);
        } else {
            kept_ = keptBefore;
        }
    }

    std::string_view message_;
    std::size_t kept_ = 0;
};

template <typename Number>
std::string numberText(Number value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string hexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    const std::size_t shown = std::min(bytes.size(), kHexShownBytes);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        if (i > 0) text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    if (shown < bytes.size()) text += " … (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string quotedOneLine(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\n') quoted += "\\n";
        else if (c == '\r') quoted += "\\r";
        else if (c == '\t') quoted += "\\t";
        else quoted += c;
    }
    return quoted + "\"";
}

std::string varintText(std::uint64_t value) {
    std::string text = numberText(value);
    std::string alternatives;
    if (value > static_cast<std::uint64_t>(INT64_MAX)) alternatives = "int64 " + numberText(static_cast<std::int64_t>(value));
    const auto zigzag = static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
    if (value != 0) {
        if (!alternatives.empty()) alternatives += ", ";
        alternatives += "sint " + numberText(zigzag);
    }
    return alternatives.empty() ? text : text + " (" + alternatives + ")";
}

std::string fixedText(const ProtobufField& field) {
    std::string text;
    std::string alternatives;
    if (field.wireType == WireType::i32) {
        const auto value = static_cast<std::uint32_t>(field.scalar);
        text = numberText(value);
        if (value > static_cast<std::uint32_t>(INT32_MAX)) alternatives = "int32 " + numberText(static_cast<std::int32_t>(value)) + ", ";
        alternatives += "float " + numberText(std::bit_cast<float>(value));
    } else {
        text = numberText(field.scalar);
        if (field.scalar > static_cast<std::uint64_t>(INT64_MAX)) alternatives = "int64 " + numberText(static_cast<std::int64_t>(field.scalar)) + ", ";
        alternatives += "double " + numberText(std::bit_cast<double>(field.scalar));
    }
    return text + " (" + alternatives + ")";
}

}  // namespace

std::string_view wireTypeName(WireType type) {
    switch (type) {
    case WireType::varint: return "varint";
    case WireType::i64: return "i64";
    case WireType::len: return "len";
    case WireType::groupStart: return "group start";
    case WireType::groupEnd: return "group end";
    case WireType::i32: return "i32";
    }
    return "?";
}

ProtobufDecoding decodeProtobuf(std::string_view message) {
    ProtobufDecoding decoding;
    Decoder decoder(message);
    decoding.error = decoder.decode(0, message.size(), 0, decoding.fields);
    return decoding;
}

bool isPrintableText(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) return false;
    }
    return isValidUtf8(bytes);
}

std::vector<std::uint64_t> packedVarints(std::string_view bytes) {
    std::vector<std::uint64_t> values;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto value = readVarint(bytes, at, bytes.size());
        if (!value) return {};
        values.push_back(*value);
    }
    return values;
}

std::string protobufValueText(const ProtobufField& field, std::string_view message) {
    switch (field.wireType) {
    case WireType::varint: return varintText(field.scalar);
    case WireType::i64:
    case WireType::i32: return fixedText(field);
    case WireType::groupStart:
    case WireType::groupEnd: return {};
    case WireType::len: break;
    }
    const std::string_view bytes = message.substr(field.valueOffset, field.valueLength);
    if (isPrintableText(bytes)) return quotedOneLine(bytes);
    if (field.nested) {
        return "{" + std::to_string(field.fields.size()) + (field.fields.size() == 1 ? " field}" : " fields}");
    }
    std::string text = hexBytes(bytes);
    const std::vector<std::uint64_t> varints = packedVarints(bytes);
    // Bytes that read as a run of varints may be a packed repeated field; said when short enough to read.
    if (!varints.empty() && varints.size() <= kHexShownBytes) {
        text += "  packed varints: ";
        for (std::size_t i = 0; i < varints.size(); ++i) text += (i > 0 ? ", " : "") + numberText(varints[i]);
    }
    return text;
}

}  // namespace morvalen::app
