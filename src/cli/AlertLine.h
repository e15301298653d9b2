#pragma once

#include <string>

#include "proxy/SecurityModels.h"

namespace morvalen::cli {

// One printed line per security alert in a headless run:
// "ALERT [Critical] Credential Leak: AWS Access Key detected - https://host/path".
std::string alertLine(const SecurityAlert& alert);

}  // namespace morvalen::cli
