// Feeds arbitrary bytes to the response decoder for a GET and a HEAD, then ends the stream.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http/HttpDecoder.h"

namespace {

struct Sink final : morvalen::http::ResponsePartSink {
    void onResponseHead(morvalen::http::HttpResponseHead) override {}
    void onResponseBody(std::string_view) override {}
    void onResponseEnd(morvalen::http::HttpHeaders) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::string_view method : {"GET", "HEAD"}) {
        Sink sink;
        morvalen::http::HttpResponseDecoder decoder(sink);
        decoder.expectResponseTo(method);
        if (decoder.feed(input) == morvalen::http::DecodeStatus::needMore) decoder.finish();
    }
    return 0;
}
