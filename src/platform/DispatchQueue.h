#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvalen {

// A labelled work queue backed by its own threads. Serial queues run one task at a time in
// order; concurrent queues run up to `width` tasks at once. The destructor finishes every task
// already queued, then joins.
class DispatchQueue {
public:
    enum class Kind { serial, concurrent };

    explicit DispatchQueue(std::string label, Kind kind = Kind::serial, std::size_t width = 0);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    void async(std::function<void()> task);
    // Blocks until every task queued before this call has finished.
    void waitUntilIdle();
    // True on one of the queue's own threads (inside one of its tasks).
    bool isCurrent() const;

private:
    void workerLoop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace morvalen
