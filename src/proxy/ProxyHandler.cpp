#include "proxy/ProxyHandler.h"

#include <charconv>

#include <asio/ip/address.hpp>

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/ForwardPipeline.h"
#include "proxy/OwnPages.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/RecordRedaction.h"
#include "proxy/TlsProxyHandler.h"
#include "proxy/TunnelInterception.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"ProxyHandler"};

bool isLoopbackName(const std::string& host) {
    if (host == "localhost") return true;
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || stop != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Why a tunnel is relayed undecrypted, for the record: the passThrough rule it matched (a rule
// is matched as the URL "https://host:port/" with the method CONNECT), or the pin noticed on its
// host. Nothing when it is intercepted as usual.
std::optional<std::string> passThroughReason(const ProxyContext& context, const ConnectTarget& target) {
    if (const auto& inForce = context.rules) {
        const auto set = inForce->current();
        if (set->hasEnabledRules()) {
            const std::string url = "https://" + authorityText(target.host, target.port) + "/";
            for (const ActiveRule* rule : set->matching(RuleSubject(url, target.host, "CONNECT"))) {
                if (rule->actionAs<PassThroughAction>()) return rule->label();
            }
        }
    }
    if (context.passThroughPinnedApps && context.pinnedHosts.isPinned(target.host)) {
        return std::string(kPinnedPassThroughNote);
    }
    return std::nullopt;
}

}  // namespace

std::optional<ConnectTarget> parseConnectTarget(std::string_view target) {
    std::string_view host;
    std::string_view port;
    if (!target.empty() && target.front() == '[') {
        const auto close = target.find(']');
        if (close == std::string_view::npos || close + 1 >= target.size() || target[close + 1] != ':') {
            return std::nullopt;
        }
        host = target.substr(1, close - 1);
        port = target.substr(close + 2);
        std::error_code error;
        asio::ip::make_address_v6(std::string(host), error);
        if (error) return std::nullopt;
    } else {
        const auto colon = target.find(':');
        if (colon == std::string_view::npos || target.find(':', colon + 1) != std::string_view::npos) {
            return std::nullopt;
        }
        host = target.substr(0, colon);
        port = target.substr(colon + 1);
    }
    const auto number = parsePort(port);
    if (host.empty() || !number) return std::nullopt;
    return ConnectTarget{std::string(host), *number};
}

void ProxyHandler::onUpgrade(std::string tunnelBytes) {
    if (!currentHead()) return;
    handleConnect(*currentHead(), std::move(tunnelBytes));
}

void ProxyHandler::handleConnect(const http::HttpRequestHead& head, std::string tunnelBytes) {
    const TimePoint startTime = now();
    const auto target = parseConnectTarget(head.uri);
    if (!target) {
        sendError(connection_, head.method, "the CONNECT target is not host:port");
        connection_.finishExchange(true);
        return;
    }
    // A tunnel passed through needs no certificate authority: nothing in it is decrypted.
    const auto passThrough = passThroughReason(connection_.context(), *target);
    if (!passThrough && !connection_.context().tlsContextForHost) {
        kLog.status("TLS setup failed: no certificate authority");
        sendError(connection_, head.method, "no certificate authority to intercept with");
        connection_.finishExchange(true);
        return;
    }

    // The tunnel is open; there is no body (and so no length) in this answer.
    http::HttpResponseHead answer;
    answer.status = 200;
    answer.reason = "OK";
    answer.headers = {{"Connection", "keep-alive"}};
    connection_.writeResponseHead(answer, "CONNECT");
    connection_.writeResponseEnd();
    const ConnectTarget tunnel = *target;
    auto* connection = &connection_;
    auto early = std::make_shared<std::string>(std::move(tunnelBytes));
    auto relayed = std::make_shared<RelayedTunnel>(
        RelayedTunnel{tunnel.host, tunnel.port, head, answer.headers, Uuid::random(), startTime, {}});
    if (passThrough) relayed->rules.push_back(*passThrough);
    connection_.flush([connection, tunnel, early, relayed, passThrough](bool written) {
        if (!written) return;
        if (passThrough) {
            // Relayed as bytes from the first: no leaf certificate, nothing decrypted.
            connection->relayTunnelNow(std::move(*early), std::move(*relayed),
                                       "passed through (" + *passThrough + ")");
            return;
        }
        // This handler is replaced (and destroyed) once the tunnel's protocol is known; nothing
        // of it is used after.
        connection->awaitTunnelStart(std::move(*early), std::move(*relayed),
                                     [connection, tunnel](std::string first, TunnelStart start) {
            if (start.protocol == TunnelProtocol::plainHttp) {
                connection->switchToPlainTunnel(
                    std::move(first), std::make_unique<TlsProxyHandler>(
                                          *connection, TunnelEndpoint{tunnel.host, tunnel.port,
                                                                      "", false}));
                return;
            }
            if (start.protocol == TunnelProtocol::plainHttp2) {
                connection->switchToPlainHttp2(
                    std::move(first), tunnelHandlers(TunnelEndpoint{tunnel.host, tunnel.port, "", false}));
                return;
            }
            // The leaf names what the client asked its TLS for, which is what it will verify.
            const std::string leafHost = start.serverName.value_or(tunnel.host);
            auto result = connection->context().tlsContextForHost(leafHost);
            auto* made = std::get_if<std::shared_ptr<SSL_CTX>>(&result);
            if (made == nullptr || !*made) {
                kLog.status("TLS setup failed: " + (made == nullptr ? std::get<std::string>(result)
                                                                     : std::string("no context")));
                connection->close();
                return;
            }
            TunnelEndpoint endpoint{tunnel.host, tunnel.port, start.serverName.value_or(""), true};
            interceptTls(*connection, *made, std::move(first), start, std::move(endpoint));
        });
    });
}

bool ProxyHandler::namesThisProxy(const std::string& host, std::optional<int> port) const {
    const ProxyContext& context = connection_.context();
    if (port.value_or(80) != context.port) return false;
    const auto& local = connection_.localEndpoint();
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (!error && address == local.address()) return true;
    if (host == context.bindHost) return true;
    return local.address().is_loopback() && isLoopbackName(host);
}

void ProxyHandler::onRequestReady(ForwardPlan plan) {
    const http::HttpRequestHead& head = plan.head;
    const auto url = Url::parse(head.uri);
    if (url && !url->hasHost()) {
        // Origin form: a browser that opened the proxy's own address (a device being set up).
        const auto authority = Url::parse("http://" + std::string(head.headers.first("Host").value_or("")) + "/");
        if (authority && namesThisProxy(authority->host, authority->port)) {
            sendOwnPage(connection_, head.method, url->path, connection_.context().rootCertificate);
            finishAnsweredExchange(connection_, plan);
            return;
        }
    }
    if (!url || !url->hasHost()) {
        sendError(connection_, head.method,
                  "the request target must be an absolute URL (configure this address as a proxy)");
        finishAnsweredExchange(connection_, plan);
        return;
    }
    if (url->scheme != "http" && url->scheme != "https") {
        sendError(connection_, head.method, "the scheme " + url->scheme + " is not supported");
        finishAnsweredExchange(connection_, plan);
        return;
    }
    plan.host = url->host;
    plan.useTls = url->scheme == "https";
    plan.port = static_cast<std::uint16_t>(url->port.value_or(plan.useTls ? 443 : 80));
    plan.authority = authorityText(url->host, url->port);
    // The origin gets the target in origin form, so user-info ("user:password@") never leaves;
    // no stage, log line or record sees it either.
    plan.recordURL = urlWithoutUserInfo(head.uri);
    runRequestStages(connection_.shared_from_this(), std::move(plan));
}

}  // namespace morvalen
