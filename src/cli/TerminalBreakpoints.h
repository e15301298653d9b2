#pragma once

#include <optional>
#include <string>

#include "platform/MainQueue.h"
#include "platform/Signal.h"
#include "session/PausedRequest.h"

namespace morvalen {
class SessionManager;
}

namespace morvalen::cli {

// Asks on the terminal what to do with each paused item, one at a time, in arrival order:
// forward it, drop it, send a request to another URL (typed on the next line), or edit its body
// in $EDITOR and forward the result. Runs on the main thread; answers arrive through onLine (from
// a LineReader). An edit that fails or changes nothing, or a URL that is not absolute http or
// https, sends nothing and asks again.
class TerminalBreakpoints {
public:
    explicit TerminalBreakpoints(SessionManager& session);

    void onLine(const std::string& line);
    // No more answers will come: everything paused now or later is forwarded unchanged, so no
    // client waits for a terminal that is gone.
    void onInputEnded();

private:
    void askNext();
    // Forwards the item with the edited body; false (nothing sent) when the editor failed or
    // left the body as it was.
    bool editAndForward(const PausedRequest& item);
    // Forwards the request to the typed URL; false (nothing sent) when the line is empty or not
    // an absolute http or https URL.
    bool forwardToUrl(const PausedRequest& item, const std::string& line);

    SessionManager& session_;
    std::optional<PausedRequest> asking_;
    bool inputEnded_ = false;
    bool awaitingUrl_ = false;  // the next line is the new URL of asking_
    SignalConnection pausedChanged_;
};

// Runs `$EDITOR file` (vi when unset) through the shell and returns the edited text, or nothing
// when the editor failed.
std::optional<std::string> editInEditor(const std::string& text);

}  // namespace morvalen::cli
