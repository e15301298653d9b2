#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::cli {

struct HeadlessOptions {
    std::uint16_t port = 8888;
    bool listenOnAllInterfaces = false;
    bool verbose = false;
};

struct CommandLine {
    enum class Action { runHeadless, showHelp, showVersion };
    Action action = Action::runHeadless;
    HeadlessOptions headless;
};

// Parses the arguments after the program name; on a mistake returns the message to show.
struct ParseResult {
    std::optional<CommandLine> commandLine;
    std::string error;
};
ParseResult parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();

}  // namespace morvalen::cli
