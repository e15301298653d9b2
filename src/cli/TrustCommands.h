#pragma once

#include <string>
#include <vector>

namespace morvalen::cli {

// `trust check|install|remove` for the proxy's root certificate, with the settings window's own
// trust code; the arguments follow "trust". Returns the exit status.
int runTrustCommand(const std::vector<std::string>& arguments);

}  // namespace morvalen::cli
