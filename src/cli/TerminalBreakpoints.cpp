#include "cli/TerminalBreakpoints.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/OutputLine.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"
#include "session/SessionManager.h"

namespace morvalen::cli {

namespace {

std::string promptFor(const PausedRequest& item) {
    return item.type == PausedRequestType::request
               ? "[f]orward, [d]rop, change the [u]rl, or [e]dit the body? "
               : "[f]orward, [d]rop, or [e]dit the body? ";
}

std::string describe(const PausedRequest& item) {
    std::string text = item.type == PausedRequestType::request ? "Paused request: " : "Paused response: ";
    text += item.method + " " + item.url;
    if (item.statusCode) text += " -> " + std::to_string(*item.statusCode);
    text += " (" + std::to_string(item.headers.size()) + " headers, " +
            std::to_string(item.body.size()) + " body bytes)";
    return text;
}

// Single-quotes a word for the shell.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::optional<std::string> editInEditor(const std::string& text) {
    char pattern[] = "/tmp/morvalen-body-XXXXXX";
    const int fd = ::mkstemp(pattern);  // 0600: bodies may hold secrets
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const std::string file = pattern;
    std::ofstream(file, std::ios::binary) << text;
    const char* configured = std::getenv("EDITOR");
    const std::string editor = configured && *configured ? configured : "vi";
    // The editor setting is the user's own command line; the file name is quoted.
    const int status = std::system((editor + " " + shellQuoted(file)).c_str());
    std::optional<std::string> edited;
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        edited = contents.str();
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return edited;
}

TerminalBreakpoints::TerminalBreakpoints(SessionManager& session) : session_(session) {
    pausedChanged_ = session_.pausedRequests.changed().connect([this] { askNext(); });
}

void TerminalBreakpoints::askNext() {
    if (asking_) return;
    const auto& paused = session_.pausedRequests.get();
    if (paused.empty()) return;
    if (inputEnded_) {
        for (const PausedRequest& item : paused) session_.continueRequest(item, ModifiedRequest::passThrough());
        return;
    }
    asking_ = paused.front();
    printOutputLine(describe(*asking_));
    printOutputLine(promptFor(*asking_));
}

void TerminalBreakpoints::onLine(const std::string& line) {
    if (!asking_) return;
    const PausedRequest item = *asking_;
    if (awaitingUrl_) {
        awaitingUrl_ = false;
        if (!forwardToUrl(item, line)) {
            printOutputLine(promptFor(item));
            return;
        }
        asking_.reset();
        return;
    }
    const char answer = line.empty() ? ' ' : line[0];
    if ((answer == 'u' || answer == 'U') && item.type == PausedRequestType::request) {
        awaitingUrl_ = true;
        printOutputLine("New URL (empty keeps the request as it is): ");
        return;
    }
    if (answer == 'f' || answer == 'F') {
        session_.continueRequest(item, ModifiedRequest::passThrough());
    } else if (answer == 'd' || answer == 'D') {
        session_.dropRequest(item);
    } else if (answer == 'e' || answer == 'E') {
        if (!editAndForward(item)) {
            // Nothing was sent: the same item is asked about again.
            printOutputLine(promptFor(item));
            return;
        }
    } else {
        printOutputLine(item.type == PausedRequestType::request ? "Please answer f, d, u or e."
                                                                 : "Please answer f, d or e.");
        return;
    }
    asking_.reset();
    // The list changes when the resume reaches the main queue; the next item is asked then.
}

bool TerminalBreakpoints::editAndForward(const PausedRequest& item) {
    // A text editor would save other bytes than it was given: a binary body is never edited as text.
    if (!isValidUtf8(item.body)) {
        printOutputLine("The body is binary (" + std::to_string(item.body.size()) +
                        " bytes) and cannot be edited as text; nothing was sent.");
        return false;
    }
    // A failed or abandoned edit must not send the original the user meant to change.
    const auto edited = editInEditor(item.body);
    if (!edited) {
        printOutputLine("The editor failed; nothing was sent.");
        return false;
    }
    if (*edited == item.body) {
        printOutputLine("The body is unchanged; nothing was sent.");
        return false;
    }
    ModifiedRequest modified;
    modified.body = *edited;
    session_.continueRequest(item, modified);
    return true;
}

bool TerminalBreakpoints::forwardToUrl(const PausedRequest& item, const std::string& line) {
    if (line.empty()) {
        printOutputLine("The URL is unchanged; nothing was sent.");
        return false;
    }
    const auto url = Url::parse(line);
    if (!url || !url->hasHost() || (url->scheme != "http" && url->scheme != "https")) {
        printOutputLine("Not an absolute http:// or https:// URL; nothing was sent.");
        return false;
    }
    ModifiedRequest modified;
    modified.url = line;
    session_.continueRequest(item, modified);
    return true;
}

void TerminalBreakpoints::onInputEnded() {
    inputEnded_ = true;
    printOutputLine("No more input: paused items are forwarded unchanged.");
    asking_.reset();
    awaitingUrl_ = false;
    askNext();
}

}  // namespace morvalen::cli
