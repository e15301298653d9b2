#include "app/inspector/CurlCommand.h"

namespace morvalen::app {

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    quoted.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string generateCurlCommand(const Transaction& transaction) {
    constexpr std::string_view continuation = " \\\n  ";
    std::string command = "curl " + shellQuoted(transaction.url());
    command += continuation;
    command += "-X " + shellQuoted(transaction.method());
    command += continuation;
    command += "--compressed";
    // HeaderMap is ordered by name already.
    for (const auto& [name, value] : transaction.requestHeaders()) {
        command += continuation;
        command += "-H " + shellQuoted(name + ": " + value);
    }
    if (!transaction.requestBody().empty()) {
        command += continuation;
        command += "--data-raw " + shellQuoted(transaction.requestBody());
    }
    return command;
}

}  // namespace morvalen::app
