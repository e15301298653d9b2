/*
 * Turns each dotted version text into a list of numbers and decides at the first position where
 * the two lists differ, so 1.10 is newer than 1.9 although it sorts lower as text.
 */
#include "setup/VersionCompare.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace morvalen::setup {

namespace {

std::vector<std::uint64_t> numbersOf(std::string_view version) {
    std::vector<std::uint64_t> numbers;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const std::string_view piece = version.substr(0, dot);
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // A number too large for 64 bits is dropped like any other unreadable piece. No gap is
        // left behind: "1.x.4" yields 1, 4.
        if (!piece.empty() && error == std::errc{} && end == piece.data() + piece.size()) {
            numbers.push_back(number);
        }
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return numbers;
}

}  // namespace

bool compareVersions(std::string_view a, std::string_view b) {
    const auto left = numbersOf(a);
    const auto right = numbersOf(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::uint64_t x = i < left.size() ? left[i] : 0;
        const std::uint64_t y = i < right.size() ? right[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace morvalen::setup
