/*
 * Keeps one optional endpoint for the process behind a mutex; it is replaced and copied out whole,
 * so a reader cannot pair one listener's host with another's port.
 */
#include "platform/OwnListeningEndpoint.h"

#include <mutex>

namespace morvalen {

namespace {

struct EndpointSlot {
    std::mutex mutex;
    std::optional<ListeningEndpoint> endpoint;
};

EndpointSlot& slot() {
    // Built on first use, which C++ makes thread-safe.
    static EndpointSlot instance;
    return instance;
}

}  // namespace

void setOwnListeningEndpoint(std::optional<ListeningEndpoint> endpoint) {
    EndpointSlot& current = slot();
    std::lock_guard lock(current.mutex);
    current.endpoint = std::move(endpoint);
}

std::optional<ListeningEndpoint> ownListeningEndpoint() {
    EndpointSlot& current = slot();
    std::lock_guard lock(current.mutex);
    return current.endpoint;
}

}  // namespace morvalen
