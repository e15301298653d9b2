// The contracts the core's concurrency building blocks promise their users: DispatchQueue,
// Signal and Observable, NotificationCenter. (MainQueue's contract is MainQueueContract.h.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Signal.h"

namespace morvalen {
namespace {

TEST(DispatchQueueContract, ASerialQueueRunsTasksOneAtATimeInOrderOffTheCallersThread) {
    std::vector<int> order;  // touched by the queue's tasks only, one at a time
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> ranOnCaller{false};
    std::atomic<bool> wasCurrent{true};
    const auto caller = std::this_thread::get_id();
    {
        DispatchQueue queue("test.serial");
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                if (std::this_thread::get_id() == caller) ranOnCaller = true;
                if (!queue.isCurrent()) wasCurrent = false;
                running.fetch_sub(1);
            });
        }
        EXPECT_FALSE(queue.isCurrent());
        queue.waitUntilIdle();
        EXPECT_EQ(order.size(), 200u);
    }
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(ranOnCaller);
    EXPECT_TRUE(wasCurrent);
}

TEST(DispatchQueueContract, AConcurrentQueueRunsUpToItsWidthAtOnce) {
    constexpr std::size_t width = 4;
    std::mutex mutex;
    std::condition_variable allStarted;
    std::size_t started = 0;
    bool everyoneMet = true;
    DispatchQueue queue("test.concurrent", DispatchQueue::Kind::concurrent, width);
    for (std::size_t i = 0; i < width; ++i) {
        queue.async([&] {
            std::unique_lock lock(mutex);
            ++started;
            allStarted.notify_all();
            // Each task waits for the others: only a queue that runs `width` at once gets past.
            if (!allStarted.wait_for(lock, std::chrono::seconds(10), [&] { return started == width; })) {
                everyoneMet = false;
            }
        });
    }
    queue.waitUntilIdle();
    EXPECT_TRUE(everyoneMet);
}

TEST(DispatchQueueContract, TheDestructorFinishesEveryQueuedTask) {
    std::atomic<int> finished{0};
    std::mutex gate;  // outlives the queue: its first task holds it
    {
        DispatchQueue queue("test.teardown");
        std::unique_lock held(gate);
        queue.async([&] { std::lock_guard wait(gate); ++finished; });  // blocked until released
        for (int i = 0; i < 50; ++i) queue.async([&] { ++finished; });
        held.unlock();
    }  // destroyed with 51 tasks queued or running
    EXPECT_EQ(finished.load(), 51);
}

TEST(SignalContract, SlotsRunInConnectionOrderOnTheEmittingThreadAndMayDisconnectOthers) {
    Signal<int> signal;
    std::vector<std::string> calls;
    std::thread::id slotThread;
    SignalConnection second;
    const SignalConnection first = signal.connect([&](int value) {
        calls.push_back("first " + std::to_string(value));
        slotThread = std::this_thread::get_id();
        second.reset();  // a slot may disconnect a later one: it is not called then
    });
    second = signal.connect([&](int) { calls.push_back("second"); });
    const SignalConnection third = signal.connect([&](int value) { calls.push_back("third " + std::to_string(value)); });

    std::thread([&] { signal.emit(7); }).join();
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "third 7"}));
    EXPECT_NE(slotThread, std::this_thread::get_id());
}

TEST(SignalContract, AConnectionOutlivingItsSignalDisconnectsSafely) {
    SignalConnection connection;
    {
        Signal<> signal;
        connection = signal.connect([] {});
    }
    connection.reset();  // the signal is gone: nothing to disconnect, nothing to crash on
    SUCCEED();
}

TEST(ObservableContract, EveryAssignmentIsAnnouncedAndAMutationOnce) {
    Observable<int> value(1);
    int announcements = 0;
    const auto connection = value.changed().connect([&] { ++announcements; });
    value.set(1);  // equal values are announced too
    value.set(2);
    value.modify([](int& v) { v += 40; });
    EXPECT_EQ(value.get(), 42);
    EXPECT_EQ(announcements, 3);
}

TEST(NotificationCenterContract, ObserversHearTheirNameOnTheThreadThatPostsUntilTheyGo) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    int heard = 0;
    int others = 0;
    std::thread::id deliveredOn;
    auto observer = center.addObserver("ContractTestNotification", [&] {
        ++heard;
        deliveredOn = std::this_thread::get_id();
    });
    const auto unrelated = center.addObserver("ContractTestOther", [&] { ++others; });
    std::thread poster([&] { center.post("ContractTestNotification"); });
    poster.join();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(others, 0);
    EXPECT_NE(deliveredOn, std::this_thread::get_id());

    observer.reset();
    center.post("ContractTestNotification");
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace morvalen
