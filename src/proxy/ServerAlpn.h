#pragma once

#include <openssl/ssl.h>

namespace morvalen {

// The application protocol an intercepted connection agrees to, chosen per connection before
// its handshake: what the client offered and what its origin accepts decide it. Without a
// choice nothing is agreed, and the client speaks HTTP/1.1.
enum class ServerAlpn { none = 0, http11 = 1, http2 = 2 };

// Installed on every leaf context: answers a ClientHello's ALPN with the connection's choice
// (http2 falls back to http/1.1 when the client did not offer h2).
void installServerAlpnSelection(SSL_CTX* context);
void setServerAlpn(SSL* ssl, ServerAlpn choice);

}  // namespace morvalen
