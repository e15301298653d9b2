#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// What a client sends first inside a CONNECT tunnel decides how the proxy reads it: a TLS
// ClientHello is intercepted, anything else is read as plain HTTP.
enum class TunnelProtocol { undecided, tls, plainHttp };

struct TunnelStart {
    TunnelProtocol protocol = TunnelProtocol::undecided;
    std::optional<std::string> serverName;  // the ClientHello's SNI host name, lower-cased
};

// Looks at the first bytes of a tunnel. Undecided until the first TLS record is complete (or one
// byte shows it is not TLS). A ClientHello that does not parse is still TLS, without a name.
TunnelStart classifyTunnelStart(std::string_view bytes);

}  // namespace morvalen
