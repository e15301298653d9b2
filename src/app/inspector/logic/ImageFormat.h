#pragma once

#include <string_view>

namespace morvalen::app {

// The image format a body's first bytes announce, of those the inspector previews: "PNG",
// "JPEG", "GIF" or "WebP"; "" for anything else. The bytes decide, not the Content-Type, which
// a server may get wrong; SVG is text and never previewed.
std::string_view imageFormatName(std::string_view body);

}  // namespace morvalen::app
