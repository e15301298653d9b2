#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"

namespace morvalen::test {

// A sink that keeps every line written to it, from any thread.
class CollectingLogSink final : public LogSink {
public:
    struct Entry {
        LogKind kind;
        std::string label;
        std::string line;
        std::thread::id thread;
    };

    void write(LogKind kind, std::string_view label, std::string_view line) override {
        std::lock_guard lock(mutex_);
        entries_.push_back({kind, std::string(label), std::string(line), std::this_thread::get_id()});
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> text;
        for (const Entry& entry : entries()) text.push_back(entry.line);
        return text;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Installs a collecting sink, verbose lines included, for its lifetime.
class CapturedLog {
public:
    using Entry = CollectingLogSink::Entry;

    CapturedLog() : sink_(std::make_shared<CollectingLogSink>()), installation_(sink_) {
        installation_.setVerbose(true);
    }

    std::vector<Entry> entries() const { return sink_->entries(); }
    std::vector<std::string> lines() const { return sink_->lines(); }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    bool anyContains(const std::string& part) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<CollectingLogSink> sink_;
    LogInstallation installation_;
};

}  // namespace morvalen::test
