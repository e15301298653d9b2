#pragma once

#include <asio/ip/tcp.hpp>

namespace morvalen {

// True when connecting to `candidate` would reach the proxy listening on `listening`: the same
// port, and the same address, or any address of this machine when listening on all of them.
// Every loopback address (and 0.0.0.0, which reaches the loopback) counts as the proxy when it
// listens on a loopback or the unspecified address.
bool reachesListener(const asio::ip::tcp::endpoint& candidate,
                     const asio::ip::tcp::endpoint& listening);

}  // namespace morvalen
