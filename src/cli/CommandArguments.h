#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen::cli {

// A positive whole number as typed after an option such as --limit; nothing for anything else.
inline std::optional<int> positiveNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

inline bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

}  // namespace morvalen::cli
