#include "platform/Log.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/TerminalLogSink.h"

namespace morvalen {

namespace {

// The installed sinks, newest last. Installations may end in any order (two cores in a test).
struct Installations {
    std::mutex mutex;
    std::vector<LogInstallation*> stack;
    // The newest installation's switch, kept apart so that the check costs no lock.
    std::atomic<bool> verbose{false};
};

Installations& installations() {
    static Installations instance;
    return instance;
}

}  // namespace

void Log::write(LogKind kind, std::string_view label, std::string_view line) {
    Installations& all = installations();
    if (kind == LogKind::verbose && !all.verbose.load(std::memory_order_relaxed)) return;
    std::shared_ptr<LogSink> sink;
    {
        const std::lock_guard lock(all.mutex);
        if (!all.stack.empty()) sink = all.stack.back()->sink_;
    }
    // Written outside the lock: a slow sink holds no other writer back, and the shared pointer
    // keeps it alive should its installation end meanwhile.
    if (sink) {
        sink->write(kind, label, line);
    } else {
        TerminalLogSink().write(kind, label, line);
    }
}

bool Log::verboseEnabled() { return installations().verbose.load(std::memory_order_relaxed); }

LogInstallation::LogInstallation(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {
    Installations& all = installations();
    const std::lock_guard lock(all.mutex);
    all.stack.push_back(this);
    all.verbose.store(verbose_, std::memory_order_relaxed);
}

LogInstallation::~LogInstallation() {
    Installations& all = installations();
    const std::lock_guard lock(all.mutex);
    all.stack.erase(std::find(all.stack.begin(), all.stack.end(), this));
    all.verbose.store(!all.stack.empty() && all.stack.back()->verbose_, std::memory_order_relaxed);
}

void LogInstallation::setVerbose(bool enabled) {
    Installations& all = installations();
    const std::lock_guard lock(all.mutex);
    verbose_ = enabled;
    if (all.stack.back() == this) all.verbose.store(enabled, std::memory_order_relaxed);
}

}  // namespace morvalen
