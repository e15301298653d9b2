#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/common/QtMainQueue.h"

namespace morvalen::bench {

// Measures how long tasks posted to the main queue wait, while it runs: one is posted every
// 5 ms from a thread of its own.
class LoopLatency {
public:
    explicit LoopLatency(app::QtMainQueue& queue) : queue_(queue), thread_([this] { run(); }) {}
    ~LoopLatency() {
        running_ = false;
        thread_.join();
    }
    double worstMs() {
        std::lock_guard lock(waits_->mutex);
        return waits_->values.empty() ? 0 : *std::max_element(waits_->values.begin(), waits_->values.end());
    }

private:
    using SteadyClock = std::chrono::steady_clock;
    // Shared with the posted tasks: those still queued when the measure ends run after it.
    struct Waits {
        std::mutex mutex;
        std::vector<double> values;
    };

    void run() {
        while (running_) {
            const auto posted = SteadyClock::now();
            queue_.post([waits = waits_, posted] {
                std::lock_guard lock(waits->mutex);
                waits->values.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - posted).count());
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    app::QtMainQueue& queue_;
    std::atomic<bool> running_{true};
    std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
    std::thread thread_;
};

}  // namespace morvalen::bench
