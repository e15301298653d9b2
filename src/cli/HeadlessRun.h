#pragma once

#include "cli/CommandLine.h"

namespace morvalen::cli {

// Runs the proxy through the session until SIGINT or SIGTERM; returns the exit status.
int runHeadless(const HeadlessOptions& options);

}  // namespace morvalen::cli
