#include "proxy/ProxyHandler.h"

#include <asio/ip/address.hpp>

#include "platform/Url.h"
#include "proxy/BodyDecoders.h"
#include "proxy/ForwardPipeline.h"
#include "proxy/ProxyAnswers.h"

namespace morvalen {

namespace {

bool isLoopbackName(const std::string& host) {
    if (host == "localhost") return true;
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

}  // namespace

bool expectsContinue(const http::HttpRequestHead& head) {
    const bool http11 = head.version.major == 1 && head.version.minor >= 1;
    return http11 && head.headers.containsToken("Expect", "100-continue");
}

void ProxyHandler::onRequestHead(http::HttpRequestHead head) {
    // Each request gets its own start instant, so kept-alive requests are timed separately.
    startTime_ = now();
    bodyBuffer_.reset();
    head_ = std::move(head);
    if (head_->method != "CONNECT" && expectsContinue(*head_)) {
        // The whole body is wanted before forwarding; tell the client to send it now.
        connection_.writeInterimResponse(100);
    }
}

void ProxyHandler::onRequestBody(std::string_view bytes) {
    if (!bodyBuffer_) {
        bodyBuffer_.emplace(bytes);
    } else {
        bodyBuffer_->append(bytes);
    }
}

void ProxyHandler::onRequestEnd(http::HttpHeaders /*trailers*/) {
    if (!head_ || head_->method == "CONNECT") return;  // CONNECT continues in onUpgrade
    forwardRequest(*head_);
}

void ProxyHandler::onUpgrade(std::string tunnelBytes) {
    if (!head_) return;
    handleConnect(*head_, std::move(tunnelBytes));
}

void ProxyHandler::handleConnect(const http::HttpRequestHead& /*head*/, std::string /*tunnelBytes*/) {
    // Tunnels are not intercepted yet: refuse clearly instead of leaving the client waiting.
    sendError(connection_);
    connection_.finishExchange(true);
}

bool ProxyHandler::namesThisProxy(const Url& url) const {
    const ProxyContext& context = connection_.context();
    if (url.port.value_or(80) != context.port) return false;
    const auto& local = connection_.localEndpoint();
    std::error_code error;
    const auto address = asio::ip::make_address(url.host, error);
    if (!error && address == local.address()) return true;
    if (url.host == context.bindHost) return true;
    return local.address().is_loopback() && isLoopbackName(url.host);
}

void ProxyHandler::forwardRequest(const http::HttpRequestHead& head) {
    const auto url = Url::parse(head.uri);
    if (!url || !url->hasHost()) {
        sendError(connection_);
        connection_.finishExchange(false);
        return;
    }
    if (namesThisProxy(*url)) {
        // Forwarding to ourselves would loop until descriptors run out.
        sendOwnPage(connection_, head.method);
        connection_.finishExchange(false);
        return;
    }
    ForwardPlan plan;
    plan.head = head;
    plan.body = bodyBuffer_ ? decodeUtf8Lossy(*bodyBuffer_) : std::string();
    plan.requestHeaders = headersToDictionary(head.headers);
    plan.host = url->host;
    plan.port = static_cast<std::uint16_t>(url->port.value_or(80));
    plan.startTime = startTime_;
    plan.exchangeSerial = connection_.exchangeSerial();
    bodyBuffer_.reset();
    runRequestStages(connection_.shared_from_this(), std::move(plan));
}

}  // namespace morvalen
