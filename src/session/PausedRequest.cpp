#include "session/PausedRequest.h"

#include <array>
#include <utility>

namespace morvalen {

std::string replaceTypographicQuotes(std::string text) {
    // In this order: left and right double marks, then left and right single marks.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> replacements{{
        {"\xE2\x80\x9C", "\""}, {"\xE2\x80\x9D", "\""}, {"\xE2\x80\x98", "'"}, {"\xE2\x80\x99", "'"},
    }};
    for (const auto& [from, to] : replacements) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

}  // namespace morvalen
