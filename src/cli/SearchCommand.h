#pragma once

#include "cli/CommandLine.h"

namespace morvalen::cli {

// Prints the stored transactions the query selects, one line each; returns the exit status.
int runSearch(const SearchOptions& options);

}  // namespace morvalen::cli
