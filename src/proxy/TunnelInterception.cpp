#include "proxy/TunnelInterception.h"

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/ClientConnection.h"
#include "proxy/OriginProtocols.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"TunnelInterception"};

// Counts the client's refusals of the certificate for the tunnel's host (PinnedHosts).
ClientConnection::HandshakeEnded watchForPinning(ProxyContext& context, std::string host) {
    if (!context.passThroughPinnedApps) return nullptr;
    return [&pinned = context.pinnedHosts, host = std::move(host)](const std::error_code& error) {
        if (!error) {
            pinned.noteAccepted(host);
        } else if (isCertificateRefusal(error) && pinned.noteRefused(host)) {
            kLog.status(host + " refused the proxy's certificate twice in a row (an app "
                        "that pins its certificates): its tunnels are passed through undecrypted "
                        "from now on");
        }
    };
}

UpstreamTarget originOf(const ProxyContext& context, const TunnelEndpoint& endpoint) {
    UpstreamTarget target;
    target.host = endpoint.host;
    target.port = endpoint.port;
    target.tls = context.upstreamTls;
    target.serverName = endpoint.serverName;
    target.proxyListening = context.listening;
    return target;
}

}  // namespace

StreamHandlerFactory tunnelHandlers(TunnelEndpoint endpoint) {
    return [endpoint = std::move(endpoint)](ClientChannel& channel) -> std::unique_ptr<RequestHandler> {
        return std::make_unique<TlsProxyHandler>(channel, endpoint);
    };
}

void interceptTls(ClientConnection& connection, std::shared_ptr<SSL_CTX> leafContext,
                  std::string firstBytes, const TunnelStart& start, TunnelEndpoint endpoint) {
    ProxyContext& context = connection.context();
    auto watch = watchForPinning(context, endpoint.host);
    if (!start.offersHttp2) {
        connection.switchToTls(leafContext.get(), std::move(firstBytes),
                               tunnelHandlers(std::move(endpoint)), ServerAlpn::http11, std::move(watch));
        return;
    }
    UpstreamTarget origin = originOf(context, endpoint);
    const bool onlyHttp2 = !start.offersHttp11;
    // Nothing else holds the connection while the origin is asked: no read is pending on it.
    auto answer = [channel = connection.shared_from_this(), leafContext, first = std::move(firstBytes),
                   endpoint, onlyHttp2, watch = std::move(watch)](std::optional<bool> http2) mutable {
        if (!channel->isActive()) return;
        auto& client = static_cast<ClientConnection&>(*channel);
        const bool agree = http2.value_or(false) || onlyHttp2;
        if (Logger::verboseEnabled()) {
            kLog.verbose("[PROXY] Tunnel to " + authorityText(endpoint.host, endpoint.port) +
                         (agree ? " speaks HTTP/2 with the client" : " speaks HTTP/1.1 with the client") +
                         (http2 ? (*http2 ? " (the origin agreed to h2)" : " (the origin chose HTTP/1.1)")
                                : " (the origin's choice is unknown)"));
        }
        client.switchToTls(leafContext.get(), std::move(first), tunnelHandlers(std::move(endpoint)),
                           agree ? ServerAlpn::http2 : ServerAlpn::http11, std::move(watch));
    };
    if (const auto known = context.originProtocols.speaksHttp2(origin)) {
        answer(known);
        return;
    }
    probeOriginProtocol(connection.loop(), origin, context.upstreamTimeouts,
                        [&protocols = context.originProtocols, origin,
                         answer = std::move(answer)](std::optional<bool> http2) mutable {
                            if (http2) protocols.remember(origin, *http2);
                            answer(http2);
                        });
}

}  // namespace morvalen
