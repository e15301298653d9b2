#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Case mapping of the ASCII letters only. Every keyword, domain and variable name the detectors
// look for is ASCII, and other bytes are left as they are, so UTF-8 text stays intact.
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);

}  // namespace morvalen
