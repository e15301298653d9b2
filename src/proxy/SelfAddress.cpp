#include "proxy/SelfAddress.h"

#include "platform/LocalAddresses.h"

namespace morvalen {

namespace {

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

bool reachesListener(const asio::ip::tcp::endpoint& candidate,
                     const asio::ip::tcp::endpoint& listening) {
    if (candidate.port() != listening.port()) return false;
    const auto target = unmapped(candidate.address());
    const auto bound = unmapped(listening.address());
    if (target == bound) return true;
    const bool targetIsLoopback = target.is_loopback() || target.is_unspecified();
    // Interface addresses are read only here: for targets on the proxy's own port.
    if (bound.is_unspecified()) return targetIsLoopback || isInterfaceAddress(target);
    return bound.is_loopback() && targetIsLoopback;
}

}  // namespace morvalen
