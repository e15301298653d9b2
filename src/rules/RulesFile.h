#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/MainQueue.h"
#include "rules/RuleSet.h"

namespace morvalen {

// Reads and checks a rules file; an unreadable file is an error naming it.
std::variant<RuleSet, RuleFileError> loadRulesFile(const std::filesystem::path& file);

// Keeps a rules file's rules in force: looks at the file every interval (its size and time of
// change, on the main queue) and reads it again when it changed. A valid change goes to `loaded`;
// an invalid one, or a file that went away, goes to `refused` with why, and the rules in force
// stay. The first look happens at construction: a file that is not there yet gives an empty set.
class RulesFileWatcher {
public:
    using Loaded = std::function<void(std::shared_ptr<const RuleSet>)>;
    using Refused = std::function<void(const RuleFileError&)>;

    RulesFileWatcher(MainQueue& mainQueue, std::filesystem::path file,
                     std::chrono::milliseconds interval, Loaded loaded, Refused refused);
    RulesFileWatcher(const RulesFileWatcher&) = delete;
    RulesFileWatcher& operator=(const RulesFileWatcher&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // Looks now rather than at the next interval (after the program itself saved the file).
    void look();

private:
    struct Stamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type changed;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampNow() const;

    std::filesystem::path file_;
    Loaded loaded_;
    Refused refused_;
    std::optional<Stamp> seen_;
    std::unique_ptr<TimerHandle> timer_;  // last: stopped before the rest goes
};

}  // namespace morvalen
