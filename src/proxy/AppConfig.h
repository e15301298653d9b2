#pragma once

#include <atomic>
#include <span>
#include <string_view>

namespace morvalen {

// Process-wide switches fixed at start-up from the command line.
class AppConfig {
public:
    static AppConfig& shared();
    // Called once by main() before any other use; "--verbose" or "-v" turns verbose logging on.
    static void configure(std::span<const char* const> arguments);

    bool verboseLogging() const { return verboseLogging_.load(std::memory_order_relaxed); }

private:
    // Atomic so a late configure() (tests) cannot race with logging threads.
    std::atomic<bool> verboseLogging_{false};
};

// Prints one "[PROXY] " line when verbose logging is on.
void proxyVerbose(std::string_view message);

}  // namespace morvalen
