#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/HeadlessRun.h"
#include "cli/StoredTrafficCommands.h"

#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif

using namespace morvalen;

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Bodies of up to 64 MiB are recorded, and freed on other threads than the ones that made
    // them. glibc's adaptive threshold would soon serve such blocks from its arenas and keep
    // them there after they are freed; from mapped memory they go back to the system at once.
    // Fixing that threshold would also pin the trim threshold at 128 KiB, and trimming the heap
    // top after every burst of small frees costs more than it returns: it stays high.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
    const std::vector<std::string> arguments(argv + 1, argv + argc);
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
