#include "app/inspector/CurlCommand.h"

#include "app/inspector/BodyKind.h"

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
    const std::string& body = transaction.requestBody();
    const BodyFacts facts = bodyFacts(body, transaction.requestHeaders());
    // The record keeps bodies as text; bytes that were not text are not in it, so sending the
    // text would send a different body. The command reads the body from a file instead.
    const bool fromFile = facts.binary || facts.truncated;
    std::string command;
    if (fromFile) {
        command += "# The request body ";
        command += facts.truncated ? "was over 64 MiB and the record keeps only its start"
                   : facts.lossy   ? "is not text and the record does not keep its bytes"
                                   : "is not text";
        command += ".\n# Save the body as " + std::string(kCurlBodyFileName) +
                   " in this folder before running the command.\n";
    }
    command += "curl " + shellQuoted(transaction.url());
    command += continuation;
    command += "-X " + shellQuoted(transaction.method());
    command += continuation;
    command += "--compressed";
    // HeaderMap is ordered by name already.
    for (const auto& [name, value] : transaction.requestHeaders()) {
        command += continuation;
        command += "-H " + shellQuoted(name + ": " + value);
    }
    if (fromFile) {
        command += continuation;
        command += "--data-binary @" + std::string(kCurlBodyFileName);
    } else if (!body.empty()) {
        command += continuation;
        command += "--data-raw " + shellQuoted(body);
    }
    return command;
}

}  // namespace morvalen::app
