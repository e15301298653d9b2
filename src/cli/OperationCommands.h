#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvalen::cli {

// The commands that do what the window's menus and settings do (alerts, whitelist, clear,
// trust, import), each parsing its own arguments and printing its own help. The exit status,
// or nothing when the first argument names none of them.
std::optional<int> runOperationCommand(const std::vector<std::string>& arguments);

}  // namespace morvalen::cli
