// Feeds arbitrary bytes to the WebSocket frame reader, whole and split at a point the input
// chooses, with and without permessage-deflate (both context takeover rules).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/WebSocketFrameReader.h"

namespace {

void readAll(std::string_view input, std::size_t split, morvalen::WebSocketDeflate deflate) {
    morvalen::WebSocketFrameReader reader(deflate, 4096);
    const auto sink = [](morvalen::WebSocketMessage message) {
        // The kept payload never outgrows the limit, nor what the message counted.
        if (message.payload.size() > 4096 && !message.isControl()) __builtin_trap();
        if (message.payload.size() > message.length) __builtin_trap();
    };
    if (reader.feed(input.substr(0, split), sink)) reader.feed(input.substr(split), sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);
    readAll(input, split, {});
    readAll(input, split, {true, false});
    readAll(input, split, {true, true});
    return 0;
}
