#pragma once

#include <optional>
#include <string>
#include <vector>

namespace morvalen::setup {

// One address of one network interface, as the system lists them.
struct InterfaceAddress {
    std::string name;  // "eth0", "wlp2s0", ...
    bool up = false;
    bool loopback = false;
    bool ipv4 = false;
    std::string address;  // numeric text
};

// The address a phone on the same network reaches this machine at: the first IPv4 address of an
// interface that is up and not a loopback, in the system's order.
std::optional<std::string> lanAddress(const std::vector<InterfaceAddress>& interfaces);

// This machine's interface addresses, read anew (getifaddrs); empty when they cannot be read.
std::vector<InterfaceAddress> readInterfaceAddresses();

}  // namespace morvalen::setup
