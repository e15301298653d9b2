#pragma once

#include <cstddef>
#include <string>

#include <openssl/ssl.h>

namespace morvalen {

// Resumption of TLS sessions with origins: the client context keeps the newest session tickets
// per origin (a few each, for the least recently used 1,000 origins at most), so a new connection
// to a known origin skips the full handshake. The store lives as long as the context.
void enableUpstreamSessionResumption(SSL_CTX* context, std::size_t originCapacity = 1000);

// Before a client handshake: offers a kept session for `origin` (any text naming the address and
// the verified name) and files the tickets this connection receives under it.
void resumeUpstreamSession(SSL* connection, const std::string& origin);

}  // namespace morvalen
