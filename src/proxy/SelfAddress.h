#pragma once

#include <asio/ip/tcp.hpp>

namespace morvalen {

// True when connecting to `candidate` would reach the proxy listening on `listening`: the same
// port, and the address it is bound to (or any address of this machine when it listens on all of
// them; see reachesListenerAddress).
bool reachesListener(const asio::ip::tcp::endpoint& candidate,
                     const asio::ip::tcp::endpoint& listening);

}  // namespace morvalen
