#include "app/inspector/logic/ImageFormat.h"

namespace morvalen::app {

std::string_view imageFormatName(std::string_view body) {
    const auto startsWith = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
    if (startsWith("\x89PNG\r\n\x1a\n")) return "PNG";
    if (startsWith("\xff\xd8\xff")) return "JPEG";
    if (startsWith("GIF87a") || startsWith("GIF89a")) return "GIF";
    if (startsWith("RIFF") && body.substr(8, 4) == "WEBP") return "WebP";
    return {};
}

}  // namespace morvalen::app
