#include "support/RunningProxy.h"

#include <stdexcept>

namespace morvalen::test {

void TransactionCollector::add(Transaction transaction) {
    {
        std::lock_guard lock(mutex_);
        transactions_.push_back(std::move(transaction));
    }
    arrived_.notify_all();
}

std::vector<Transaction> TransactionCollector::all() const {
    std::lock_guard lock(mutex_);
    return transactions_;
}

bool TransactionCollector::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return transactions_.size() >= count; });
}

RunningProxy::RunningProxy(std::shared_ptr<CaptureHooks> hooks, TlsContextProvider tlsProvider,
                           ConnectionTimeouts timeouts, UpstreamTimeouts upstreamTimeouts)
    : server_("127.0.0.1", 0, 2) {
    server_.setTimeouts(timeouts);
    server_.setUpstreamTimeouts(upstreamTimeouts);
    if (tlsProvider) server_.setTlsContextProvider(std::move(tlsProvider));
    server_.setOnTransaction([this](Transaction transaction) { collector_.add(std::move(transaction)); });
    if (hooks) server_.setHooks(std::move(hooks));
    server_.setRules(rules_);
    if (const auto error = server_.start()) {
        throw std::runtime_error("proxy did not start: " + error.message());
    }
}

RunningProxy::~RunningProxy() { server_.stop(); }

}  // namespace morvalen::test
