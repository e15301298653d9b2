#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainQueue.h"

namespace morvalen {

class DatabaseManager;

// Notices whitelist changes another program made in the same database (the terminal's
// `whitelist` command, say). Every interval it asks SQLite, on the database queue, whether
// another connection has committed since the last look (PRAGMA data_version: a handful of
// instructions, no table read); only then is the whitelist read again, and `changed` gets it on
// the main queue (also after the first look). Writes of this program's own connection do not
// count.
class WhitelistWatch {
public:
    using Changed = std::function<void(std::vector<std::string>)>;

    WhitelistWatch(MainQueue& mainQueue, DatabaseManager& database,
                   std::chrono::milliseconds interval, Changed changed);
    ~WhitelistWatch();
    WhitelistWatch(const WhitelistWatch&) = delete;
    WhitelistWatch& operator=(const WhitelistWatch&) = delete;

private:
    void look();

    MainQueue& mainQueue_;
    DatabaseManager& database_;
    Changed changed_;
    // Touched on the database queue only: the version seen at the last look.
    std::shared_ptr<std::optional<std::int64_t>> seenVersion_ =
        std::make_shared<std::optional<std::int64_t>>();
    // Queued looks hand their result back only while the watch lives (main thread).
    std::shared_ptr<WhitelistWatch*> alive_ = std::make_shared<WhitelistWatch*>(this);
    std::unique_ptr<TimerHandle> timer_;
};

}  // namespace morvalen
