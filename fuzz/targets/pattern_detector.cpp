// Request texts scanned for secrets: every expression must finish on hostile input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "security/PatternDetector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const morvalen::PatternDetector detector;
    (void)detector.detectLeaks(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
