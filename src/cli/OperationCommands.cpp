#include "cli/OperationCommands.h"

#include "cli/AlertCommands.h"
#include "cli/ClearCommand.h"
#include "cli/ImportCommand.h"
#include "cli/TrustCommands.h"
#include "cli/WhitelistCommands.h"

namespace morvalen::cli {

std::optional<int> runOperationCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    const std::string& command = arguments[0];
    if (command == "alerts") return runAlertsCommand(rest);
    if (command == "whitelist") return runWhitelistCommand(rest);
    if (command == "clear") return runClearCommand(rest);
    if (command == "trust") return runTrustCommand(rest);
    if (command == "import") return runImportCommand(rest);
    return std::nullopt;
}

}  // namespace morvalen::cli
