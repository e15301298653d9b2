#include "proxy/ClientAttribution.h"

namespace morvalen {

namespace {

bool isLoopback(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
    }
    return address.is_loopback();
}

}  // namespace

void ClientAttribution::record(Transaction transaction, const TransactionCallback& onTransaction) {
    if (!onTransaction) return;
    std::shared_ptr<const ClientProcess> process;
    {
        std::lock_guard lock(mutex_);
        if (!resolved_) {
            waiting_.emplace_back(std::move(transaction), onTransaction);
            return;
        }
        process = process_;
    }
    onTransaction(transaction.withClientProcess(std::move(process)));
}

void ClientAttribution::resolve(std::shared_ptr<const ClientProcess> process) {
    std::unique_lock lock(mutex_);
    process_ = process;
    // Records that arrive while the waiting ones are handed on queue behind them, so a
    // connection's records keep their order.
    while (!waiting_.empty()) {
        auto waiting = std::move(waiting_);
        waiting_.clear();
        lock.unlock();
        for (auto& [transaction, onTransaction] : waiting) {
            onTransaction(transaction.withClientProcess(process));
        }
        lock.lock();
    }
    resolved_ = true;
    auto continuations = std::move(continuations_);
    continuations_.clear();
    lock.unlock();
    for (auto& next : continuations) next();
}

std::shared_ptr<const ClientProcess> ClientAttribution::process() const {
    std::lock_guard lock(mutex_);
    return process_;
}

void ClientAttribution::whenResolved(std::function<void()> next) {
    {
        std::lock_guard lock(mutex_);
        if (!resolved_) {
            continuations_.push_back(std::move(next));
            return;
        }
    }
    next();
}

ClientProcess ClientAttributor::describe(const std::optional<SocketOwner>& owner) {
    ClientProcess process;
    if (!owner) return process;
    process.uid = owner->uid;
    process.pid = owner->pid;
    process.name = owner->name;
    process.commandLine = owner->commandLine;
    return process;
}

std::shared_ptr<ClientAttribution> ClientAttributor::attribute(const asio::ip::tcp::endpoint& client,
                                                               const asio::ip::tcp::endpoint& proxy) {
    auto attribution = std::make_shared<ClientAttribution>();
    if (!isLoopback(client.address())) {
        ClientProcess remote;
        remote.address = client.address().to_string();
        attribution->resolve(std::make_shared<const ClientProcess>(std::move(remote)));
        return attribution;
    }
    queue_.async([this, attribution, client, proxy] {
        // The client's socket has the client's address as its own end and ours as its peer.
        attribution->resolve(std::make_shared<const ClientProcess>(describe(lookup_.find(client, proxy))));
    });
    return attribution;
}

}  // namespace morvalen
