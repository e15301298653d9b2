#pragma once

#include <string>
#include <vector>

namespace morvalen::cli {

// `alerts list|ack|export|clear` over the stored security alerts; the arguments follow
// "alerts". Returns the exit status.
int runAlertsCommand(const std::vector<std::string>& arguments);

}  // namespace morvalen::cli
