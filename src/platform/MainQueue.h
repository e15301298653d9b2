#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace morvalen {

using Task = std::function<void()>;

// Cancels a repeating timer when destroyed or when cancel() is called.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    virtual void cancel() = 0;
};

// The main thread's run loop, as the core sees it: the desktop program backs it with Qt's event
// loop; headless runs and tests use RunLoop. Every method may be called from any thread.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(Task task) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, Task task) = 0;
    // Runs task every interval until the handle is cancelled or destroyed.
    virtual std::unique_ptr<TimerHandle> scheduleRepeating(std::chrono::milliseconds interval,
                                                           Task task) = 0;
    // True on the thread that runs this queue.
    virtual bool isCurrent() const = 0;
    // On the queue's own thread: runs every task that is ready now (and those they post) and each
    // timer already due, once, without waiting for later ones. For shutdown, between the steps
    // that wait for background work whose completions come back here.
    virtual void drain() = 0;
};

}  // namespace morvalen
