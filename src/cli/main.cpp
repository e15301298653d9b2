#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/SignalWaiter.h"
#include "cli/TransactionLine.h"
#include "platform/Logger.h"
#include "platform/RunLoop.h"
#include "proxy/AppConfig.h"
#include "proxy/ProxyServer.h"

namespace {

using namespace morvalen;

int runHeadless(const cli::HeadlessOptions& options) {
    RunLoop mainLoop;
    cli::SignalWaiter signals([&mainLoop](int) { mainLoop.stop(); });

    const std::string host = options.listenOnAllInterfaces ? "0.0.0.0" : "127.0.0.1";
    ProxyServer server(host, options.port);
    server.setOnTransaction([](const Transaction& transaction) {
        printLine(cli::transactionLine(transaction));
    });
    if (const std::error_code error = server.start()) {
        std::cerr << "Failed to start proxy: " << error.message() << " (" << host << ":"
                  << options.port << ")\n";
        return 1;
    }
    mainLoop.run();
    if (const std::error_code error = server.stop()) {
        std::cerr << "Failed to stop proxy: " << error.message() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    AppConfig::configure(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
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
        case cli::CommandLine::Action::runHeadless:
            break;
    }
    return runHeadless(parsed.commandLine->headless);
}
