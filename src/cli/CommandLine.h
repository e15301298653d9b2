#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::cli {

// What the security filters do in a headless run, when the command line says.
enum class SecurityMode { off, alert, block };

struct HeadlessOptions {
    std::uint16_t port = 8888;
    bool listenOnAllInterfaces = false;
    bool verbose = false;
    // Pause matching items and ask on the terminal.
    bool breakOnRequests = false;
    bool breakOnResponses = false;
    std::string interceptFilter;
    // Absent: the saved security settings apply.
    std::optional<SecurityMode> security;
    // Each record names the program on this machine that sent it.
    bool attributeClients = true;
    // Absent: the saved retention settings apply (0: keep forever).
    std::optional<int> keepDays;
    std::optional<double> keepGigabytes;
    // The rules file to keep in force (reloaded when it changes); empty: no rules.
    std::string rulesFile;
};

enum class SearchOrder { newestFirst, oldestFirst };

// search lists the newest 1000 by default; har exports everything selected, oldest first.
struct SearchOptions {
    std::string query;
    bool includeBodies = false;
    SearchOrder order = SearchOrder::newestFirst;
    std::optional<int> limit = 1000;  // nothing: every row selected
    std::string outputFile;           // har only; "" writes to standard output
};

struct CommandLine {
    enum class Action { runHeadless, search, exportHar, replay, showHelp, showVersion };
    Action action = Action::runHeadless;
    HeadlessOptions headless;
    SearchOptions search;       // search and har
    std::string transactionId;  // replay
};

// Parses the arguments after the program name; on a mistake returns the message to show.
struct ParseResult {
    std::optional<CommandLine> commandLine;
    std::string error;
};
ParseResult parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();

}  // namespace morvalen::cli
