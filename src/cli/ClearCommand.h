#pragma once

#include <string>
#include <vector>

namespace morvalen::cli {

// `clear [--history] [--all]`: the stored traffic, the history file, or both and the alerts;
// the arguments follow "clear". Returns the exit status.
int runClearCommand(const std::vector<std::string>& arguments);

}  // namespace morvalen::cli
