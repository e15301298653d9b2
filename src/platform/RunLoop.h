#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/MainQueue.h"

namespace morvalen {

// A small main run loop of our own for headless runs and tests.
class RunLoop final : public MainQueue {
public:
    RunLoop();
    ~RunLoop() override;

    void post(Task task) override;
    void postAfter(std::chrono::milliseconds delay, Task task) override;
    // A repeating timer keeps its phase; ticks missed while the loop was busy are skipped.
    std::unique_ptr<TimerHandle> scheduleRepeating(std::chrono::milliseconds interval,
                                                   Task task) override;
    bool isCurrent() const override;

    // Runs tasks on the calling thread until stop() is called.
    void run();
    // Runs tasks until stop() or until the time has passed.
    void runFor(std::chrono::milliseconds duration);
    // Runs until predicate() is true after some task, or the time-out passes; returns predicate().
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs every task that is ready now (and those they post) and each timer already due when
    // it began, once; waits for no timer, so it ends however late the repeating timers are.
    void drain() override;
    void stop();

private:
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Timed {
        Task task;
        std::chrono::milliseconds repeat{0};
        // Set by the timer's handle; shared so a handle may outlive the loop.
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    // Runs one ready or due task, waiting until the deadline at most; false when none ran.
    bool runOne(std::unique_lock<std::mutex>& lock, SteadyTime deadline);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::multimap<SteadyTime, Timed> timers_;
    bool stopRequested_ = false;
    std::thread::id runner_;
};

}  // namespace morvalen
