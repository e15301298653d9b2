#include "proxy/SelfAddress.h"

#include "platform/LocalAddresses.h"

namespace morvalen {

bool reachesListener(const asio::ip::tcp::endpoint& candidate,
                     const asio::ip::tcp::endpoint& listening) {
    // Interface addresses are read only for targets on the proxy's own port.
    return candidate.port() == listening.port() &&
           reachesListenerAddress(candidate.address(), listening.address());
}

}  // namespace morvalen
