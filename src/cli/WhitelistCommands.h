#pragma once

#include <string>
#include <vector>

namespace morvalen::cli {

// `whitelist list|add|remove` over the stored domain whitelist, the one the window edits; the
// arguments follow "whitelist". Returns the exit status.
int runWhitelistCommand(const std::vector<std::string>& arguments);

}  // namespace morvalen::cli
