#pragma once

#include <cstddef>
#include <string_view>

namespace morvalen {

// Classic edit distance (insertion, deletion, substitution each 1) over bytes. Callers pass host
// names, which the URL parser limits to ASCII, so bytes are characters here.
std::size_t levenshteinDistance(std::string_view a, std::string_view b);

}  // namespace morvalen
