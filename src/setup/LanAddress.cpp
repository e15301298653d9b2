#include "setup/LanAddress.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <memory>

#include "platform/LocalAddresses.h"

namespace morvalen::setup {

std::optional<std::string> lanAddress(const std::vector<InterfaceAddress>& interfaces) {
    for (const auto& entry : interfaces) {
        if (!entry.up || entry.loopback || !entry.ipv4) continue;
        if (entry.address.starts_with("127.")) continue;
        return entry.address;
    }
    return std::nullopt;
}

std::vector<InterfaceAddress> readInterfaceAddresses() {
    std::vector<InterfaceAddress> interfaces;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return interfaces;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) continue;
        const auto address = addressOf(entry->ifa_addr);
        if (!address) continue;
        interfaces.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", (entry->ifa_flags & IFF_UP) != 0,
                              (entry->ifa_flags & IFF_LOOPBACK) != 0, address->is_v4(), address->to_string()});
    }
    return interfaces;
}

}  // namespace morvalen::setup
