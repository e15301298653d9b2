// CONNECT targets, URLs and the first bytes of a tunnel as clients and targets may send them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Url.h"
#include "proxy/ProxyHandler.h"
#include "proxy/TunnelStart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)morvalen::parseConnectTarget(input);
    (void)morvalen::classifyTunnelStart(input);
    (void)morvalen::classifyTargetGreeting(input);
    if (const auto url = morvalen::Url::parse(input)) (void)url->requestTarget();
    return 0;
}
