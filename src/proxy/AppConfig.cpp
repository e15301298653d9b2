#include "proxy/AppConfig.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace morvalen {

AppConfig& AppConfig::shared() {
    static AppConfig config;
    return config;
}

void AppConfig::configure(std::span<const char* const> arguments) {
    const bool verbose = std::any_of(arguments.begin(), arguments.end(), [](const char* argument) {
        if (argument == nullptr) return false;
        const std::string_view text(argument);
        return text == "--verbose" || text == "-v";
    });
    shared().verboseLogging_.store(verbose, std::memory_order_relaxed);
}

void proxyVerbose(std::string_view message) {
    if (!AppConfig::shared().verboseLogging()) return;
    std::string line(message);
    line += '\n';
    // One fwrite per line: stdio locks the stream per call, so lines from threads never interleave.
    // A failed write to stdout has nowhere better to be reported.
    if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size()) std::fflush(stdout);
}

}  // namespace morvalen
