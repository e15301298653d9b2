// Feeds arbitrary bytes to the request decoder, whole and split in two, resuming after each
// message as the proxy does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/HttpDecoder.h"

namespace {

struct Sink final : morvalen::http::RequestPartSink {
    void onRequestHead(morvalen::http::HttpRequestHead) override {}
    void onRequestBody(std::string_view) override {}
    void onRequestEnd(morvalen::http::HttpHeaders) override {}
};

void decode(std::string_view first, std::string_view second) {
    Sink sink;
    morvalen::http::HttpRequestDecoder decoder(sink);
    for (std::string_view part : {first, second}) {
        auto status = decoder.feed(part);
        while (status == morvalen::http::DecodeStatus::messageComplete) status = decoder.resume();
        if (status != morvalen::http::DecodeStatus::needMore) return;
    }
    decoder.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    decode(input, {});
    decode(input.substr(0, size / 2), input.substr(size / 2));
    return 0;
}
