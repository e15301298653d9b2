#include "app/inspector/logic/CurlCommand.h"

#include "app/inspector/logic/BodyKind.h"
#include "platform/AsciiCase.h"
#include "platform/Base64.h"
#include "platform/Utf8Text.h"
#include "proxy/HopByHop.h"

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
    const BodyFacts facts = bodyFacts(body, transaction.requestHeaders(),
                                      transaction.requestBodyCut(), transaction.bodiesKeptAsText());
    // The record does not hold these bytes: the command reads the body from a file instead.
    const bool fromFile = facts.lossy || facts.truncated;
    const bool fromPipe = !fromFile && !body.empty() &&
                          (!isValidUtf8(body) || body.find('\0') != std::string::npos);
    std::string command;
    if (fromFile) {
        command += "# The request body ";
        command += facts.truncated ? "was larger than the record keeps; it holds only its start"
                                   : "is not text and the record does not keep its bytes";
        command += ".\n# Save the body as " + std::string(kCurlBodyFileName) +
                   " in this folder before running the command.\n";
    }
    if (fromPipe) command += "printf '%s' " + shellQuoted(encodeBase64(body)) + " | base64 -d | ";
    command += "curl " + shellQuoted(transaction.url());
    command += continuation;
    command += "-X " + shellQuoted(transaction.method());
    command += continuation;
    command += "--compressed";
    if (transaction.httpVersion() == "HTTP/2") {
        command += continuation;
        command += "--http2";
    }
    // Fields of the client's own hop to the proxy (Proxy-Connection, Proxy-Authorization and the
    // rest) never reached the origin, so the command does not send them either.
    http::HttpHeaders fields = transaction.requestHeaders();
    removeHopByHopFields(fields);
    for (const auto& [name, value] : fields) {
        // A stored length could disagree with the body curl sends: curl sets its own.
        if (equalsIgnoringAsciiCase(name, "Content-Length") ||
            equalsIgnoringAsciiCase(name, "Transfer-Encoding")) {
            continue;
        }
        command += continuation;
        command += "-H " + shellQuoted(name + ": " + value);
    }
    if (fromFile) {
        command += continuation;
        command += "--data-binary @" + std::string(kCurlBodyFileName);
    } else if (fromPipe) {
        command += continuation;
        command += "--data-binary @-";
    } else if (!body.empty()) {
        command += continuation;
        command += "--data-raw " + shellQuoted(body);
    }
    return command;
}

}  // namespace morvalen::app
