// Feeds arbitrary bytes to the gRPC view's decoders: split as a body (its grpc-encoding chosen by
// the first byte), each message decoded as protobuf and every field's value written out; and the
// bytes decoded as one protobuf message.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/inspector/logic/GrpcMessages.h"
#include "app/inspector/logic/ProtobufTree.h"

namespace {

void render(const std::vector<morvalen::app::ProtobufField>& fields, std::string_view message) {
    for (const morvalen::app::ProtobufField& field : fields) {
        // A field's bytes always stand inside the message it was read from.
        if (field.valueOffset > message.size() || field.valueLength > message.size() - field.valueOffset) __builtin_trap();
        static_cast<void>(morvalen::app::protobufValueText(field, message));
        render(field.fields, message);
    }
}

void decode(std::string_view message) {
    const morvalen::app::ProtobufDecoding decoding = morvalen::app::decodeProtobuf(message);
    render(decoding.fields, message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    static constexpr std::string_view kEncodings[] = {"", "gzip", "deflate", "snappy"};
    const auto body = morvalen::app::splitGrpcBody(input, kEncodings[data[0] % 4]);
    for (const morvalen::app::GrpcMessage& message : body.messages) {
        // Never more than the body holds, unless inflated, and never past the bound.
        if (!message.inflated && message.payload.size() > message.declaredLength) __builtin_trap();
        if (message.payload.size() > morvalen::app::kMaxInflatedGrpcMessageBytes) __builtin_trap();
        decode(message.payload);
    }
    decode(input);
    return 0;
}
