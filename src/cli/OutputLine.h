#pragma once

#include <cstdio>
#include <string_view>

#include "platform/WholeLine.h"

namespace morvalen::cli {

// One line of a command's own output on standard output: a captured exchange, an alert, a search
// result, a breakpoint prompt. This is what the command runs for, not logging, so it goes to the
// terminal whatever sink the log has.
inline void printOutputLine(std::string_view line) { writeWholeLine(stdout, line); }

}  // namespace morvalen::cli
