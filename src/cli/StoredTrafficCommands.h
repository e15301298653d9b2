#pragma once

#include <string>

#include "cli/CommandLine.h"

namespace morvalen::cli {

// Commands over the stored traffic database. Each returns the exit status.
int runSearch(const SearchOptions& options);
int runHarExport(const SearchOptions& options);
int runReplay(const std::string& transactionId);

}  // namespace morvalen::cli
