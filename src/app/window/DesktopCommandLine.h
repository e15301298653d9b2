#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::app {

// What the desktop program was asked for on its command line (Qt's own options already taken).
struct DesktopCommandLine {
    std::uint16_t port;
    bool verbose = false;
};

// The options, or nothing after writing the usage or the error to `message` (--help asks for
// the usage alone; `helpAsked` then tells the caller that it is not a failure).
std::optional<DesktopCommandLine> parseDesktopCommandLine(const std::vector<std::string>& arguments,
                                                          std::string& message, bool& helpAsked);

}  // namespace morvalen::app
