#pragma once

#include <memory>
#include <string_view>

#include "platform/LogSink.h"

namespace morvalen {

// The process-wide log: every part writes its lines here, and they go to the sink installed last
// (a terminal's standard streams while none is). Whether verbose lines are written is answered
// here and nowhere else; the installation's owner sets it from the user's switch.
class Log {
public:
    Log() = delete;

    // Any thread. Verbose lines are dropped while verbose logging is off.
    static void write(LogKind kind, std::string_view label, std::string_view line);
    // Any thread, cheap: check it before building a costly verbose line.
    static bool verboseEnabled();
};

// Installs a sink for its lifetime; the one installed before it takes over again when it goes.
// Verbose logging starts off. Held by the composition root (Core), or by a program for the
// lines it writes before the root exists.
class LogInstallation {
public:
    explicit LogInstallation(std::shared_ptr<LogSink> sink);
    ~LogInstallation();
    LogInstallation(const LogInstallation&) = delete;
    LogInstallation& operator=(const LogInstallation&) = delete;

    // Turns verbose lines on or off while this is the newest installation. Any thread.
    void setVerbose(bool enabled);

private:
    friend class Log;
    std::shared_ptr<LogSink> sink_;
    bool verbose_ = false;  // guarded by the log's lock
};

// A part's way into the log: its label on every line. Typically one constant per source file:
// `constexpr Logger kLog{"SettingsStore"};`.
class Logger {
public:
    explicit constexpr Logger(std::string_view label) : label_(label) {}

    void status(std::string_view line) const { Log::write(LogKind::status, label_, line); }
    void aside(std::string_view line) const { Log::write(LogKind::aside, label_, line); }
    void service(std::string_view line) const { Log::write(LogKind::service, label_, line); }
    void verbose(std::string_view line) const { Log::write(LogKind::verbose, label_, line); }
    static bool verboseEnabled() { return Log::verboseEnabled(); }

private:
    std::string_view label_;  // a literal: it outlives every line
};

}  // namespace morvalen
