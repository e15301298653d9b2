#include "proxy/ProxyHandler.h"

#include <charconv>

#include <asio/ip/address.hpp>

#include "platform/Logger.h"
#include "platform/Url.h"
#include "proxy/BodyDecoders.h"
#include "proxy/ForwardPipeline.h"
#include "proxy/OwnPages.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/TlsProxyHandler.h"

namespace morvalen {

namespace {

bool isLoopbackName(const std::string& host) {
    if (host == "localhost") return true;
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

}  // namespace

std::optional<ConnectTarget> parseConnectTarget(std::string_view target) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= target.size()) {
        const std::size_t colon = target.find(':', start);
        const std::size_t end = colon == std::string_view::npos ? target.size() : colon;
        if (end > start) pieces.push_back(target.substr(start, end - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    unsigned value = 0;
    const std::string_view port = pieces[1];
    const auto [stop, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc{} || stop != port.data() + port.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return ConnectTarget{std::string(pieces[0]), static_cast<std::uint16_t>(value)};
}

void ProxyHandler::onUpgrade(std::string /*tunnelBytes*/) {
    if (!currentHead()) return;
    handleConnect(*currentHead());
}

void ProxyHandler::handleConnect(const http::HttpRequestHead& head) {
    const auto target = parseConnectTarget(head.uri);
    if (!target) {
        sendError(connection_);
        connection_.finishExchange(true);
        return;
    }
    const ProxyContext& context = connection_.context();
    std::shared_ptr<SSL_CTX> tlsContext;
    std::string failure = "no certificate authority";
    if (context.tlsContextForHost) {
        auto result = context.tlsContextForHost(target->host);
        if (auto* made = std::get_if<std::shared_ptr<SSL_CTX>>(&result)) {
            tlsContext = std::move(*made);
        } else {
            failure = std::get<std::string>(result);
        }
    }
    if (!tlsContext) {
        printLine("TLS setup failed: " + failure);
        sendError(connection_);
        connection_.finishExchange(true);
        return;
    }

    http::HttpResponseHead answer;
    answer.status = 200;
    answer.reason = "OK";
    answer.headers = {{"Connection", "keep-alive"}, {"Content-Length", "0"}};
    connection_.writeResponseHead(answer, "CONNECT");
    connection_.writeResponseEnd();
    const ConnectTarget tunnel = *target;
    auto* connection = &connection_;
    connection_.flush([connection, tunnel, tlsContext](bool written) {
        if (!written) return;
        // This handler is replaced (and destroyed) by the switch; nothing of it is used after.
        connection->switchToTls(tlsContext.get(), connection->takeTunnelBytes(),
                                std::make_unique<TlsProxyHandler>(*connection, tunnel.host, tunnel.port));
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

void ProxyHandler::onRequestComplete(const http::HttpRequestHead& head, std::string bodyBytes,
                                     TimePoint startTime) {
    const auto url = Url::parse(head.uri);
    if (url && !url->hasHost()) {
        // Origin form: a browser that opened the proxy's own address (a device being set up).
        const auto authority = Url::parse("http://" + std::string(head.headers.first("Host").value_or("")) + "/");
        if (authority && namesThisProxy(authority->host, authority->port)) {
            sendOwnPage(connection_, head.method, url->path, connection_.context().rootCertificate);
            connection_.finishExchange(false);
            return;
        }
    }
    if (!url || !url->hasHost()) {
        sendError(connection_);
        connection_.finishExchange(false);
        return;
    }
    if (namesThisProxy(url->host, url->port)) {
        // Forwarding to ourselves would loop until descriptors run out.
        sendOwnPage(connection_, head.method, url->path, connection_.context().rootCertificate);
        connection_.finishExchange(false);
        return;
    }
    ForwardPlan plan;
    plan.head = head;
    plan.body = decodeUtf8Lossy(bodyBytes);
    plan.requestHeaders = headersToDictionary(head.headers);
    plan.host = url->host;
    plan.port = static_cast<std::uint16_t>(url->port.value_or(80));
    plan.startTime = startTime;
    plan.exchangeSerial = connection_.exchangeSerial();
    runRequestStages(connection_.shared_from_this(), std::move(plan));
}

}  // namespace morvalen
