#include "platform/LocalAddresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace morvalen {

std::optional<asio::ip::address> addressOf(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, address, sizeof ipv4);
        asio::ip::address_v4::bytes_type bytes{};
        std::memcpy(bytes.data(), &ipv4.sin_addr, bytes.size());
        return asio::ip::address_v4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, address, sizeof ipv6);
        asio::ip::address_v6::bytes_type bytes{};
        std::memcpy(bytes.data(), &ipv6.sin6_addr, bytes.size());
        return asio::ip::address_v6(bytes);
    }
    return std::nullopt;
}

std::vector<asio::ip::address> interfaceAddresses() {
    std::vector<asio::ip::address> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        if (auto address = addressOf(entry->ifa_addr)) addresses.push_back(*address);
    }
    return addresses;
}

bool isInterfaceAddress(const asio::ip::address& address) {
    const auto all = interfaceAddresses();
    return std::find(all.begin(), all.end(), address) != all.end();
}

namespace {

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

bool reachesListenerAddress(const asio::ip::address& targetAddress,
                            const asio::ip::address& boundAddress) {
    asio::ip::address target = unmapped(targetAddress);
    const asio::ip::address bound = unmapped(boundAddress);
    if (target.is_unspecified()) {
        target = target.is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                : asio::ip::address(asio::ip::address_v6::loopback());
    }
    if (target == bound) return true;
    if (!bound.is_unspecified()) return false;
    // An IPv4 listener takes no IPv6 connection; an IPv6 one on :: takes both.
    if (bound.is_v4() && !target.is_v4()) return false;
    return target.is_loopback() || isInterfaceAddress(target);
}

}  // namespace morvalen
