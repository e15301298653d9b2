#include "app/inspector/logic/GrpcMessages.h"

#include <string>

#include "platform/AsciiCase.h"
#include "proxy/BodyDecoders.h"

namespace morvalen::app {

namespace {

constexpr std::size_t kPrefixBytes = 5;

std::uint32_t bigEndian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    return value;
}

// Replaces a compressed payload by its inflated bytes when the coding is one this view reads.
void inflate(GrpcMessage& message, std::string_view encoding) {
    const std::string coding = asciiLowercased(encoding);
    if (coding.empty() || coding == "identity") {
        message.note = "Flagged compressed, but the sender named no grpc-encoding: shown as it came";
        return;
    }
    DecodedBody decoded;
    if (coding == "gzip") {
        decoded = decompressGzipCapped(message.payload, kMaxInflatedGrpcMessageBytes);
    } else if (coding == "deflate") {
        decoded = decompressZlibCapped(message.payload, kMaxInflatedGrpcMessageBytes);
    } else {
        message.note = "Compressed with " + std::string(encoding) + ", which this view does not read: shown as it came";
        return;
    }
    if (decoded.failed) {
        message.note = "Not valid " + coding + " data: shown as it came";
        return;
    }
    message.payload = std::move(decoded.bytes);
    message.inflated = true;
    if (decoded.truncated) message.note = "Inflated to more than 16 MiB: only the first 16 MiB are shown";
}

}  // namespace

GrpcBody splitGrpcBody(std::string_view body, std::string_view encoding) {
    GrpcBody result;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t left = body.size() - at;
        if (left < kPrefixBytes) {
            result.note = std::to_string(left) + " bytes at the end are too few for a message prefix";
            break;
        }
        if (result.messages.size() == kMaxListedGrpcMessages) {
            std::size_t more = 0;
            // Count the rest without keeping them (a flag byte of 0 or 1 is not checked here).
            for (std::size_t next = at; body.size() - next >= kPrefixBytes; ++more) {
                const std::uint64_t length = bigEndian32(body.substr(next + 1, 4));
                if (length > body.size() - next - kPrefixBytes) {
                    ++more;
                    break;
                }
                next += kPrefixBytes + static_cast<std::size_t>(length);
            }
            result.note = std::to_string(more) + " more messages are not listed";
            break;
        }
        GrpcMessage message;
        message.offset = at;
        const auto flag = static_cast<std::uint8_t>(body[at]);
        message.compressed = (flag & 1) != 0;
        message.declaredLength = bigEndian32(body.substr(at + 1, 4));
        const std::size_t available = left - kPrefixBytes;
        const std::size_t length = std::min<std::size_t>(message.declaredLength, available);
        message.payload.assign(body.substr(at + kPrefixBytes, length));
        if (length < message.declaredLength) {
            message.truncated = true;
            message.note = "The body ends " + std::to_string(message.declaredLength - length) +
                           " bytes before this message does";
        } else if (message.compressed) {
            inflate(message, encoding);
        }
        if (flag > 1 && message.note.empty()) {
            message.note = "Unknown flag byte " + std::to_string(flag);
        }
        at += kPrefixBytes + length;
        result.messages.push_back(std::move(message));
    }
    return result;
}

}  // namespace morvalen::app
