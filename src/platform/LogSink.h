#pragma once

#include <string_view>

namespace morvalen {

// What a log line is; a sink decides from it where and how the line shows.
enum class LogKind {
    // A diagnostic for verbose logging; reaches the sink only while verbose logging is on.
    verbose,
    // What the program did or met as it ran: a root made, a webhook answered, a failed save.
    // A terminal writes it to standard output, among the captured exchanges.
    status,
    // From a part that also serves commands whose standard output is their result (the database,
    // for `search` and `har`), or about the run itself (a limit, a signal). A terminal writes it
    // to standard error, so that output stays clean.
    aside,
    // A service started or stopped. A terminal writes it to standard error with the time:
    // "2026-12-15T02:03:04Z info ProxyServer: Proxy listening on 127.0.0.1:8888".
    service,
};

// Where log lines end up: the terminal in a headless run, a window's log view in the desktop
// program. The program installs one through LogInstallation (platform/Log.h).
class LogSink {
public:
    virtual ~LogSink() = default;
    // One line, without a line feed. `label` names the part that wrote it ("SettingsStore");
    // `line` is the text as the user reads it, any prefix of its own included. Called from any
    // thread, concurrently; a line must come out whole.
    virtual void write(LogKind kind, std::string_view label, std::string_view line) = 0;
};

}  // namespace morvalen
