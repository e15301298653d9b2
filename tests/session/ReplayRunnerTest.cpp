// The window's replays: several run at once, and closing the runner cancels those still waiting
// on their origin rather than waiting for it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/ReplayRunner.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

// What the runner records, as the session's intake would.
class RecordedReplays {
public:
    std::function<void(Transaction)> intake() {
        return [this](Transaction transaction) {
            std::lock_guard lock(mutex_);
            recorded_.push_back(std::move(transaction));
            changed_.notify_all();
        };
    }
    std::vector<Transaction> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return recorded_.size() >= count; });
        return recorded_;
    }
    std::vector<Transaction> all() {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Transaction> recorded_;
};

// Holds every request until `expected` have arrived (or it is released), then answers each with
// how many it had seen.
class GatheringOrigin {
public:
    explicit GatheringOrigin(std::size_t expected) : expected_(expected) {}
    OriginReply answer(const OriginRequest&) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        // The wait's limit only keeps a broken runner from hanging the test; the answer says
        // whether the requests were held together.
        changed_.wait_for(lock, std::chrono::seconds(20),
                          [&] { return arrived_ >= expected_ || released_; });
        return TestOrigin::text(200, std::to_string(arrived_));
    }
    void waitForArrivals(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t expected_;
    std::size_t arrived_ = 0;
    bool released_ = false;
};

TEST(ReplayRunner, ReplaysToASlowOriginRunAtTheSameTime) {
    GatheringOrigin gathering(3);
    TestOrigin origin([&](const OriginRequest& request) { return gathering.answer(request); });
    RecordedReplays recorded;
    ReplayRunner runner(recorded.intake());
    for (int i = 0; i < 3; ++i) runner.send("GET", origin.url("/slow/" + std::to_string(i)), {}, "");
    const auto transactions = recorded.waitFor(3);
    ASSERT_EQ(transactions.size(), 3u);
    for (const auto& transaction : transactions) {
        // Each was answered only once the origin held all three.
        EXPECT_EQ(transaction.responseBody(), "3") << transaction.url();
        EXPECT_EQ(transaction.statusCode(), 200);
    }
}

TEST(ReplayRunner, ClosingCancelsReplaysStillWaitingForTheirOrigin) {
    GatheringOrigin gathering(100);  // never answers on its own
    TestOrigin origin([&](const OriginRequest& request) { return gathering.answer(request); });
    RecordedReplays recorded;
    {
        ReplayRunner runner(recorded.intake());
        runner.send("GET", origin.url("/held/1"), {}, "");
        runner.send("POST", origin.url("/held/2"), {}, "body");
        gathering.waitForArrivals(2);
        // Leaving the scope closes the runner while the origin still holds both requests.
    }
    // Had the runner waited for the origin, the replays would have been answered (or timed out)
    // and recorded; cancelled ones record nothing.
    EXPECT_TRUE(recorded.all().empty());
    gathering.release();
}

}  // namespace
}  // namespace morvalen::test
