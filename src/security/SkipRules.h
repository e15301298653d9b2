#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// Decides whether a match of the named pattern is a known test, sample or placeholder value.
// Returns the verbose line to write when the match is dropped, nothing when it stands.
std::optional<std::string> skipLineForMatch(std::string_view patternName, std::string_view matched);

}  // namespace morvalen
