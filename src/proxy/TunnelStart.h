#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// What a client sends first inside a CONNECT tunnel decides how the proxy reads it: a TLS
// ClientHello is intercepted, an HTTP/1 request line is read as plain HTTP, the HTTP/2 preface
// as plain HTTP/2 (prior knowledge, as plaintext gRPC sends it), and anything else is relayed to
// the target unchanged.
enum class TunnelProtocol { undecided, tls, plainHttp, plainHttp2, opaque };

struct TunnelStart {
    TunnelProtocol protocol = TunnelProtocol::undecided;
    std::optional<std::string> serverName;  // the ClientHello's SNI host name, lower-cased
    // What the ClientHello offered by ALPN: h2, and http/1.1 (also true when it offered nothing).
    bool offersHttp2 = false;
    bool offersHttp11 = true;
};

// Looks at the first bytes of a tunnel. Undecided until the first TLS record is complete, or the
// first line has ended; bytes that cannot begin either decide at once. A ClientHello that does
// not parse is still TLS, without a name.
TunnelStart classifyTunnelStart(std::string_view bytes);

// What the target of a tunnel sent before its client said anything. An HTTP server may answer a
// connection that stays silent ("408 Request Timeout") before closing it: that is not a protocol
// in which the server speaks first.
enum class TargetGreeting { undecided, speaksFirst, idleHttpAnswer };
TargetGreeting classifyTargetGreeting(std::string_view bytes);

}  // namespace morvalen
