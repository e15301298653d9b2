#include "platform/EventLoopGroup.h"

#include <algorithm>

namespace morvalen {

EventLoopGroup::EventLoopGroup(std::size_t threadCount) {
    if (threadCount == 0) {
        threadCount = std::max(1u, std::thread::hardware_concurrency());
    }
    loops_.reserve(threadCount);
    for (std::size_t i = 0; i < threadCount; ++i) {
        // Concurrency hint 1: each context is run by exactly one thread.
        loops_.push_back(std::make_unique<asio::io_context>(1));
        guards_.emplace_back(asio::make_work_guard(*loops_.back()));
    }
    threads_.reserve(threadCount);
    for (auto& loop : loops_) {
        threads_.emplace_back([ctx = loop.get()] { ctx->run(); });
    }
}

EventLoopGroup::~EventLoopGroup() { shutdownGracefully(); }

asio::io_context& EventLoopGroup::next() {
    const std::size_t index = nextLoop_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
    return *loops_[index];
}

void EventLoopGroup::shutdownGracefully() {
    if (shutDown_) return;
    shutDown_ = true;
    for (auto& guard : guards_) guard.reset();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace morvalen
