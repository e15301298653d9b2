#pragma once

#include <string_view>

namespace morvalen::setup {

// True when version text `a` is newer than `b`. Each text is split at "."; pieces that are not
// a decimal number are dropped ("1.0.3-rc" reads as 1.0), and missing pieces count as 0, so
// "1.0" and "1.0.0" are the same version.
bool compareVersions(std::string_view a, std::string_view b);

}  // namespace morvalen::setup
