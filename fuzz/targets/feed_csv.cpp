// Downloaded threat-feed text: every parser must finish on hostile input and only ever accept
// http(s) URLs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "security/FeedParsers.h"

namespace {

void requireAccepted(const std::vector<std::string>& urls) {
    for (const auto& url : urls) {
        if (!morvalen::isAcceptedFeedURL(url)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    requireAccepted(morvalen::parseURLhaus(text));
    requireAccepted(morvalen::parsePhishTank(text));
    requireAccepted(morvalen::parseOpenPhish(text));
    (void)morvalen::parseCSVLine(text);
    return 0;
}
