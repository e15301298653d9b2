#include "app/window/DesktopCommandLine.h"

#include <charconv>

#include "proxy/ProxyServer.h"

namespace morvalen::app {

namespace {

constexpr const char* usage =
    "Usage: morvalen-proxy-desktop [--port N] [--verbose|-v]\n"
    "  --port N       the port the proxy listens on when started (default 8888)\n"
    "  --verbose, -v  print the capture engine's diagnostic lines\n";

}  // namespace

std::optional<DesktopCommandLine> parseDesktopCommandLine(const std::vector<std::string>& arguments,
                                                          std::string& message, bool& helpAsked) {
    DesktopCommandLine commandLine{ProxyServer::defaultPort};
    helpAsked = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--verbose" || argument == "-v") {
            commandLine.verbose = true;
            continue;
        }
        if (argument == "--port" && i + 1 < arguments.size()) {
            const std::string& value = arguments[++i];
            std::uint16_t port = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error == std::errc{} && end == value.data() + value.size() && port != 0) {
                commandLine.port = port;
                continue;
            }
            message = "Invalid port: " + value + "\n";
            return std::nullopt;
        }
        helpAsked = argument == "--help" || argument == "-h";
        message = helpAsked ? usage : "Unknown option: " + argument + "\n" + usage;
        return std::nullopt;
    }
    return commandLine;
}

}  // namespace morvalen::app
