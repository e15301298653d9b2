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

}  // namespace morvalen
