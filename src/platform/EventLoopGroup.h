#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

namespace morvalen {

// A fixed set of event loops, one asio::io_context per thread. Everything that belongs to one
// client connection runs on one loop, so its state needs no locks.
class EventLoopGroup {
public:
    // threadCount 0 means one loop per processor core.
    explicit EventLoopGroup(std::size_t threadCount = 0);
    ~EventLoopGroup();
    EventLoopGroup(const EventLoopGroup&) = delete;
    EventLoopGroup& operator=(const EventLoopGroup&) = delete;

    // Loops are handed out in turn.
    asio::io_context& next();
    asio::io_context& loop(std::size_t index) { return *loops_.at(index); }
    std::size_t size() const { return loops_.size(); }

    // Lets every loop finish its pending work, then joins the threads. Idempotent.
    void shutdownGracefully();

private:
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::vector<std::optional<WorkGuard>> guards_;
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> nextLoop_{0};
    bool shutDown_ = false;
};

}  // namespace morvalen
