/*
 * Checks a MainQueue implementation through a harness that the instantiating test file supplies.
 * Each test posts work to the queue, lets the harness run it on the test's own thread until a
 * predicate holds, and then inspects what the tasks recorded. Tasks capture locals of the test by
 * reference, so those locals must outlive the run. The tests cover order, thread identity, delays,
 * repeating timers, draining and destruction.
 */
#pragma once
// What every MainQueue promises, as tests any implementation can run: include this header in
// exactly one test file per implementation and instantiate MainQueueContract with a factory.
//
//   INSTANTIATE_TEST_SUITE_P(RunLoop, MainQueueContract,
//                            ::testing::Values(&makeRunLoopHarness));

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"

namespace morvalen::test {

// One queue and the means to run it on the calling thread (the test's thread is its main thread).
class MainQueueHarness {
public:
    virtual ~MainQueueHarness() = default;
    virtual MainQueue& queue() = 0;
    // Runs the queue until predicate() holds after some task, or the time-out passes.
    virtual bool runUntil(const std::function<bool()>& predicate,
                          std::chrono::milliseconds timeout) = 0;
};

using MainQueueHarnessFactory = std::unique_ptr<MainQueueHarness> (*)();

class MainQueueContract : public ::testing::TestWithParam<MainQueueHarnessFactory> {
protected:
    // GetParam() is the factory, so each test gets a harness of its own and may destroy it.
    void SetUp() override { harness = GetParam()(); }
    MainQueue& queue() { return harness->queue(); }
    bool runUntil(const std::function<bool()>& predicate) {
        // The limit only bounds a failing test; a passing one returns as soon as the predicate
        // holds.
        return harness->runUntil(predicate, std::chrono::seconds(10));
    }
    std::unique_ptr<MainQueueHarness> harness;
};

TEST_P(MainQueueContract, TasksRunInPostingOrderOnTheQueuesThreadFromAnyThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<bool> onQueue;
    const auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
        onQueue.push_back(queue().isCurrent());
    };
    // i is captured by value because the loop has ended by the time the tasks run.
    for (int i = 0; i < 3; ++i) queue().post([&, i] { record(i); });
    // From other threads: each thread's tasks keep their order, and all run on the queue.
    std::thread first([&] { for (int i = 10; i < 13; ++i) queue().post([&, i] { record(i); }); });
    std::thread second([&] { for (int i = 20; i < 23; ++i) queue().post([&, i] { record(i); }); });
    first.join();
    second.join();
    // Nine is three tasks from this thread and three from each of the two others.
    ASSERT_TRUE(runUntil([&] { std::lock_guard lock(mutex); return order.size() == 9; }));
    std::lock_guard lock(mutex);
    // These three were posted before the other threads started, so they must lead.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{0, 1, 2}));
    // The two threads may interleave freely, so each one's values are checked apart. For base 10,
    // last starts at 9 and the values 10, 11, 12 must each exceed the one before, while 20 to 22
    // are skipped.
    for (int base : {10, 20}) {
        int last = base - 1;
        for (int value : order) {
            if (value / 10 != base / 10) continue;
            EXPECT_GT(value, last);
            last = value;
        }
    }
    for (bool current : onQueue) EXPECT_TRUE(current);
}

TEST_P(MainQueueContract, IsCurrentOnlyOnItsOwnThread) {
    bool fromTask = false;
    queue().post([&] { fromTask = queue().isCurrent(); });
    // fromTask starts false, so a wrong answer inside the task shows up as a time-out here.
    ASSERT_TRUE(runUntil([&] { return fromTask; }));
    // Starts true so that only a real false from the other thread lets the test pass.
    bool fromOtherThread = true;
    std::thread([&] { fromOtherThread = queue().isCurrent(); }).join();
    EXPECT_FALSE(fromOtherThread);
}

TEST_P(MainQueueContract, DelayedTasksRunNoSoonerThanAskedAndInTheOrderTheyFallDue) {
    using Clock = std::chrono::steady_clock;
    // Taken before the tasks are posted, so the measured time includes the whole delay.
    const auto start = Clock::now();
    std::vector<int> order;
    Clock::duration lateRan{};
    // Posted in the reverse of the order they fall due, so running them in posting order would
    // give 2, 1, 0 and fail.
    queue().postAfter(std::chrono::milliseconds(60), [&] {
        order.push_back(2);
        lateRan = Clock::now() - start;
    });
    queue().postAfter(std::chrono::milliseconds(20), [&] { order.push_back(1); });
    queue().post([&] { order.push_back(0); });
    ASSERT_TRUE(runUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_GE(lateRan, std::chrono::milliseconds(60));
}

TEST_P(MainQueueContract, RepeatingTimersStopWhenCancelledOrWhenTheirHandleGoes) {
    int cancelledTicks = 0;
    int droppedTicks = 0;
    int keptTicks = 0;
    auto cancelled = queue().scheduleRepeating(std::chrono::milliseconds(5), [&] { ++cancelledTicks; });
    auto dropped = queue().scheduleRepeating(std::chrono::milliseconds(5), [&] { ++droppedTicks; });
    const auto kept = queue().scheduleRepeating(std::chrono::milliseconds(5), [&] { ++keptTicks; });
    // Two ticks from each show that the timers really repeat before they are stopped.
    ASSERT_TRUE(runUntil([&] { return cancelledTicks >= 2 && droppedTicks >= 2; }));
    cancelled->cancel();
    dropped.reset();
    const int cancelledAt = cancelledTicks;
    const int droppedAt = droppedTicks;
    const int keptAt = keptTicks;
    // The kept timer has the same interval, so three more of its ticks give a timer that was not
    // stopped ample chance to tick as well.
    ASSERT_TRUE(runUntil([&] { return keptTicks >= keptAt + 3; }));
    EXPECT_EQ(cancelledTicks, cancelledAt);
    EXPECT_EQ(droppedTicks, droppedAt);
}

TEST_P(MainQueueContract, DrainRunsWhatIsReadyAndWhatItPostsButWaitsForNothing) {
    std::vector<int> order;
    // The inner task is posted while drain() is already running and must still run before it
    // returns.
    queue().post([&] {
        order.push_back(0);
        queue().post([&] { order.push_back(1); });
    });
    bool late = false;
    queue().postAfter(std::chrono::hours(1), [&] { late = true; });
    queue().drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1}));
    EXPECT_FALSE(late);
}

TEST_P(MainQueueContract, TasksStillQueuedWhenTheQueueGoesAreDroppedNotRun) {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // A task holding a resource: it must be destroyed (freed) with the queue, never run.
    auto resource = std::make_shared<int>(1);
    // The weak pointer sees the resource without owning it. After the move below, the task holds
    // the only owning reference, so expiry proves that the task itself was destroyed.
    std::weak_ptr<int> watch = resource;
    queue().post([ran, resource = std::move(resource)] { *ran = true; });
    queue().postAfter(std::chrono::hours(1), [ran] { *ran = true; });
    // Ends the queue with one ready task and one delayed task still waiting.
    harness.reset();
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace morvalen::test
