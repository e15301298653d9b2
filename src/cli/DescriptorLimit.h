#pragma once

#include <string>

namespace morvalen::cli {

// Raises the soft limit on open descriptors to the hard limit: each client connection holds one
// descriptor and each forwarded request another, and the usual soft limit of 1024 ends a busy
// proxy's accepting long before the machine would. Returns the failure, or "" when raised (or
// already as high as allowed).
std::string raiseDescriptorLimit();

}  // namespace morvalen::cli
