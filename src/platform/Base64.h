#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// Standard base64 (RFC 4648, with padding), as HAR and the history file carry binary bodies.
std::string encodeBase64(std::string_view bytes);
// Nothing for text that is not base64; line breaks and spaces between groups are allowed.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace morvalen
