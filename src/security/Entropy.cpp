/*
 * Measures how evenly characters are spread in a text and writes doubles in their shortest exact
 * form.
 */
#include "security/Entropy.h"

#include <array>
#include <charconv>
#include <cmath>
#include <unordered_map>

namespace morvalen {

double shannonEntropy(const std::vector<std::string_view>& characters) {
    if (characters.empty()) return 0.0;
    std::unordered_map<std::string_view, std::size_t> counts;
    // Views compare by content, so equal characters at different places share one count.
    for (const std::string_view character : characters) ++counts[character];
    const auto total = static_cast<double>(characters.size());
    double entropy = 0.0;
    for (const auto& [character, count] : counts) {
        const double share = static_cast<double>(count) / total;
        // For three "a" and one "b" the sum is 0.75 * 0.415 + 0.25 * 2, about 0.81 bits.
        entropy -= share * std::log2(share);
    }
    return entropy;
}

std::string shortestDecimalText(double value) {
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc{}) return std::to_string(value);
    std::string text(buffer.data(), end);
    // A whole number such as 3 comes out of to_chars without a point.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";  // not for 1e-05, inf, nan
    return text;
}

}  // namespace morvalen
