#include "platform/RunLoop.h"

#include <algorithm>

namespace morvalen {

namespace {

class RepeatingHandle final : public TimerHandle {
public:
    explicit RepeatingHandle(std::shared_ptr<std::atomic<bool>> cancelled)
        : cancelled_(std::move(cancelled)) {}
    ~RepeatingHandle() override { cancel(); }
    void cancel() override { cancelled_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

}  // namespace

RunLoop::RunLoop() : runner_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() = default;

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void RunLoop::postAfter(std::chrono::milliseconds delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(std::chrono::steady_clock::now() + delay,
                        Timed{std::move(task), std::chrono::milliseconds{0}, nullptr});
    }
    wake_.notify_one();
}

std::unique_ptr<TimerHandle> RunLoop::scheduleRepeating(std::chrono::milliseconds interval,
                                                        Task task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        timers_.emplace(std::chrono::steady_clock::now() + interval,
                        Timed{std::move(task), interval, cancelled});
    }
    wake_.notify_one();
    return std::make_unique<RepeatingHandle>(std::move(cancelled));
}

bool RunLoop::isCurrent() const {
    std::lock_guard lock(mutex_);
    return runner_ == std::this_thread::get_id();
}

bool RunLoop::runOne(std::unique_lock<std::mutex>& lock, SteadyTime deadline) {
    for (;;) {
        if (stopRequested_) return false;
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            return true;
        }
        const auto current = std::chrono::steady_clock::now();
        // Timers count as due up to the deadline at most, so that drain() runs only the timers
        // already due when it began.
        if (!timers_.empty() && timers_.begin()->first <= std::min(current, deadline)) {
            auto node = timers_.extract(timers_.begin());
            Timed timed = std::move(node.mapped());
            if (timed.cancelled && timed.cancelled->load()) continue;
            if (timed.repeat.count() > 0) {
                // Ticks missed while the loop was busy are skipped, not made up: a timer that
                // stayed overdue would starve everything else and keep drain() from ending.
                auto next = node.key() + timed.repeat;
                if (next <= current) next += timed.repeat * ((current - next) / timed.repeat + 1);
                timers_.emplace(next, timed);
            }
            lock.unlock();
            timed.task();
            lock.lock();
            return true;
        }
        if (current >= deadline) return false;
        SteadyTime wakeAt = deadline;
        if (!timers_.empty() && timers_.begin()->first < wakeAt) wakeAt = timers_.begin()->first;
        wake_.wait_until(lock, wakeAt);
    }
}

void RunLoop::run() { runFor(std::chrono::hours(24 * 365 * 100)); }

void RunLoop::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    runner_ = std::this_thread::get_id();
    stopRequested_ = false;
    for (;;) {
        lock.unlock();
        const bool done = predicate();
        lock.lock();
        if (done) return true;
        if (!runOne(lock, deadline)) break;
    }
    stopRequested_ = false;
    lock.unlock();
    return predicate();
}

void RunLoop::drain() {
    const SteadyTime start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    runner_ = std::this_thread::get_id();
    while (runOne(lock, start)) {
    }
    stopRequested_ = false;
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

}  // namespace morvalen
