#include "proxy/SelfAddress.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace morvalen {

namespace {

asio::ip::address addressOf(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, address, sizeof ipv4);
        asio::ip::address_v4::bytes_type bytes{};
        std::memcpy(bytes.data(), &ipv4.sin_addr, bytes.size());
        return asio::ip::address_v4(bytes);
    }
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, address, sizeof ipv6);
    asio::ip::address_v6::bytes_type bytes{};
    std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
    return asio::ip::address_v6(bytes);
}

// Asked only for targets on the proxy's own port, so the interface list is read on demand.
bool isInterfaceAddress(const asio::ip::address& candidate) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (addressOf(entry->ifa_addr) == candidate) return true;
    }
    return false;
}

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
    if (bound.is_unspecified()) return targetIsLoopback || isInterfaceAddress(target);
    return bound.is_loopback() && targetIsLoopback;
}

}  // namespace morvalen
