#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/RunLoop.h"
#include "support/MainQueueContract.h"

namespace morvalen {
namespace {

using test::MainQueueContract;

using namespace std::chrono_literals;

// A task that keeps the loop busy for a while, as a large history save does.
void busyFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

TEST(RunLoop, DrainEndsWhenARepeatingTimerIsSlowerThanItsInterval) {
    RunLoop loop;
    int ticks = 0;
    // Each tick takes longer than the interval, so the timer is overdue after every run.
    const auto timer = loop.scheduleRepeating(5ms, [&] {
        ++ticks;
        busyFor(20ms);
    });
    loop.post([] { busyFor(30ms); });
    loop.drain();  // the busy task; the timer falls due meanwhile
    auto drained = std::async(std::launch::async, [&] { loop.drain(); });
    const bool ended = drained.wait_for(5s) == std::future_status::ready;
    if (!ended) loop.stop();  // lets the test end; the failure is reported below
    drained.get();
    EXPECT_TRUE(ended) << "drain() kept running overdue ticks";
    EXPECT_EQ(ticks, 1);
}

TEST(RunLoop, TicksMissedWhileBusyAreSkipped) {
    RunLoop loop;
    int ticks = 0;
    const auto timer = loop.scheduleRepeating(20ms, [&] { ++ticks; });
    loop.post([] { busyFor(110ms); });  // five ticks fall due meanwhile
    loop.drain();
    loop.drain();
    EXPECT_EQ(ticks, 1);
}

class RunLoopHarness final : public test::MainQueueHarness {
public:
    MainQueue& queue() override { return loop_; }
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) override {
        return loop_.runUntil(predicate, timeout);
    }

private:
    RunLoop loop_;
};

std::unique_ptr<test::MainQueueHarness> makeRunLoopHarness() { return std::make_unique<RunLoopHarness>(); }

INSTANTIATE_TEST_SUITE_P(RunLoop, MainQueueContract, ::testing::Values(&makeRunLoopHarness));

}  // namespace
}  // namespace morvalen
