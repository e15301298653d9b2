#pragma once

#include <sys/socket.h>

#include <optional>
#include <vector>

#include <asio/ip/address.hpp>

namespace morvalen {

// An IPv4 or IPv6 socket address as an address; nothing for other families.
std::optional<asio::ip::address> addressOf(const sockaddr* address);

// The addresses of this machine's network interfaces, read anew on every call.
std::vector<asio::ip::address> interfaceAddresses();
bool isInterfaceAddress(const asio::ip::address& address);

// Whether a connection to `target` reaches a listener bound to `bound` (on the same port): the
// same address, or any address of this machine when the listener is bound to all of them
// (0.0.0.0 for IPv4; :: for both families). Another loopback address is not the same address:
// 127.0.0.2 may be another program's. A connection to 0.0.0.0 or :: goes to the loopback address.
// IPv4-mapped IPv6 addresses count as IPv4. Interface addresses are read only when needed.
bool reachesListenerAddress(const asio::ip::address& target, const asio::ip::address& bound);

}  // namespace morvalen
