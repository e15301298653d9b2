#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

#include "proxy/Http2ClientSession.h"
#include "proxy/TlsProxyHandler.h"
#include "proxy/TunnelStart.h"

namespace morvalen {

class ClientConnection;

// The handler of each request inside a tunnel: one per connection over HTTP/1, one per stream
// over HTTP/2.
StreamHandlerFactory tunnelHandlers(TunnelEndpoint endpoint);

// Intercepts a TLS tunnel whose ClientHello has been read. A client offering h2 gets it when the
// origin agrees to it too (asked once per origin and run, before the client's handshake is
// answered), or when h2 is all it offers (the proxy then speaks HTTP/1.1 to the origin);
// otherwise both sides speak HTTP/1.1.
void interceptTls(ClientConnection& connection, std::shared_ptr<SSL_CTX> leafContext,
                  std::string firstBytes, const TunnelStart& start, TunnelEndpoint endpoint);

}  // namespace morvalen
