#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "platform/DispatchQueue.h"
#include "platform/SocketOwner.h"
#include "proxy/CaptureHooks.h"
#include "proxy/ClientProcess.h"

namespace morvalen {

// Who is behind one client connection, found once for all of its exchanges. Until the lookup
// has ended, records of the connection wait here, and its first request waits before it is
// checked and forwarded (whenResolved): a client that already has its answer may have exited
// before /proc is read. The lookup starts when the connection is accepted and takes well under a
// millisecond for a recent program (a kernel query and the newest processes' descriptors).
class ClientAttribution {
public:
    // Hands the record on with the connection's client: at once when that is known, otherwise
    // from the lookup's thread when it ends. Any thread.
    void record(Transaction transaction, const TransactionCallback& onTransaction);
    void resolve(std::shared_ptr<const ClientProcess> process);
    // Runs `next` once the lookup has ended: at once when it has, else on the lookup's thread.
    void whenResolved(std::function<void()> next);
    // The client found; null until the lookup has ended, or when it found nothing.
    std::shared_ptr<const ClientProcess> process() const;

private:
    mutable std::mutex mutex_;
    bool resolved_ = false;
    std::shared_ptr<const ClientProcess> process_;
    std::vector<std::pair<Transaction, TransactionCallback>> waiting_;
    std::vector<std::function<void()>> continuations_;
};

// Starts the lookups, on threads of its own so no event loop waits for /proc. A client on
// another machine is known by its address at once; one over loopback by the process that owns
// its socket (SocketOwnerLookup).
class ClientAttributor {
public:
    static constexpr std::size_t kLookupThreads = 2;

    // `client` and `proxy` are the connection's two ends as the proxy sees them.
    std::shared_ptr<ClientAttribution> attribute(const asio::ip::tcp::endpoint& client,
                                                 const asio::ip::tcp::endpoint& proxy);

    // The description of the owner the lookup found (or of its absence).
    static ClientProcess describe(const std::optional<SocketOwner>& owner);

private:
    SocketOwnerLookup lookup_;
    // Declared last so that it is destroyed first: queued lookups still find lookup_.
    DispatchQueue queue_{"com.morvalen.attribution", DispatchQueue::Kind::concurrent, kLookupThreads};
};

}  // namespace morvalen
