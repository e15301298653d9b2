#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/DateTime.h"
#include "platform/MainQueue.h"
#include "storage/SqliteHandle.h"

namespace morvalen {

class DatabaseManager;

// How much recorded traffic is kept. 0 keeps it forever (no age, no size limit).
struct RetentionPolicy {
    int keepDays = 30;
    double keepGigabytes = 5;
    bool keepsEverything() const { return keepDays <= 0 && keepGigabytes <= 0; }
};

struct PruneStep {
    std::int64_t removed = 0;
    bool more = false;  // stopped by its time budget or its batch size: call again
};

// Removes the oldest exchanges (with their WebSocket messages) that the policy no longer keeps:
// older than keepDays, or, while the rows in use take more than keepGigabytes, the oldest of
// any age. Exchanges marked "pinned" are never removed; alerts are in their own table and stay
// (each keeps its excerpt). One transaction of about `budget`, then freed pages are handed back
// to the file system when the file allows it (incremental vacuum). Throws SqliteError (rolled
// back).
PruneStep pruneOldestTraffic(SqliteConnection& db, const RetentionPolicy& policy, TimePoint now,
                             std::chrono::milliseconds budget);

// Applies a policy to the traffic database at once and every hour, in steps of at most 50 ms of
// the database queue each, so inserts queued meanwhile wait at most one step. Main thread.
class TrafficRetention {
public:
    static constexpr std::chrono::milliseconds kStepBudget{40};
    static constexpr std::chrono::hours kInterval{1};

    TrafficRetention(DatabaseManager& database, MainQueue& mainQueue);
    // Steps already queued do nothing once it is gone.
    ~TrafficRetention();
    TrafficRetention(const TrafficRetention&) = delete;
    TrafficRetention& operator=(const TrafficRetention&) = delete;

    // Replaces the policy and applies it now (and hourly). `done` (optional) gets, on the main
    // queue, how many exchanges this pass removed.
    void apply(RetentionPolicy policy, std::function<void(std::int64_t)> done = {});
    const RetentionPolicy& policy() const { return policy_; }
    // Ends the pass under way after its current step, and the hourly passes (for a stop, which
    // waits for the database queue to drain).
    void stop();

private:
    struct Pass;
    void startPass(std::function<void(std::int64_t)> done);
    static void step(const std::shared_ptr<Pass>& pass);

    DatabaseManager& database_;
    MainQueue& mainQueue_;
    RetentionPolicy policy_;
    // Read by queued steps: false once this object is gone.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<TimerHandle> timer_;
};

}  // namespace morvalen
