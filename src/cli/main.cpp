#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/HeadlessRun.h"
#include "cli/OperationCommands.h"
#include "cli/StoredTrafficCommands.h"
#include "platform/HeapTuning.h"


using namespace morvalen;

int main(int argc, char** argv) {
    tuneHeapForRecording();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const auto status = cli::runOperationCommand(arguments)) return *status;
    const auto parsed = cli::parseCommandLine(arguments);
    if (!parsed.commandLine) {
        std::cerr << "morvalen-proxy: " << parsed.error << "\n\n" << cli::usageText();
        return 2;
    }
    switch (parsed.commandLine->action) {
        case cli::CommandLine::Action::showHelp:
            std::cout << cli::usageText();
            return 0;
        case cli::CommandLine::Action::showVersion:
            std::cout << "morvalen-proxy " << MORVALEN_VERSION << "\n";
            return 0;
        case cli::CommandLine::Action::search:
            return cli::runSearch(parsed.commandLine->search);
        case cli::CommandLine::Action::exportHar:
            return cli::runHarExport(parsed.commandLine->search);
        case cli::CommandLine::Action::replay:
            return cli::runReplay(parsed.commandLine->transactionId);
        case cli::CommandLine::Action::runHeadless:
            break;
    }
    return cli::runHeadless(parsed.commandLine->headless);
}
