#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Case mapping of the ASCII letters only: HTTP field names, host names, and every keyword,
// domain and variable name the detectors look for are ASCII, and other bytes are left as they
// are, so UTF-8 text stays intact. The one set of case helpers of the program.
constexpr char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace morvalen
