#pragma once

#include <string>
#include <system_error>

#include <asio/ip/tcp.hpp>

namespace morvalen {

// Why a name did not resolve, in the words a 502 answer uses.
std::string describeResolveError(const std::error_code& error);
// Why a connection could not be made; `socket` is the one the connect used.
std::string describeConnectError(const std::error_code& error, asio::ip::tcp::socket& socket);

}  // namespace morvalen
