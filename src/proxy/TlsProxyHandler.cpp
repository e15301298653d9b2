#include "proxy/TlsProxyHandler.h"

#include "platform/Url.h"
#include "proxy/BodyDecoders.h"
#include "proxy/ForwardPipeline.h"
#include "proxy/ProxyAnswers.h"

namespace morvalen {

std::string tunnelURL(const std::string& host, const std::string& target) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return "https://" + (ipv6 ? "[" + host + "]" : host) + target;
}

void TlsProxyHandler::onUpgrade(std::string /*tunnelBytes*/) {
    sendError(connection_);
    connection_.finishExchange(true);
}

void TlsProxyHandler::onRequestComplete(const http::HttpRequestHead& head, std::string bodyBytes,
                                        TimePoint startTime) {
    ForwardPlan plan;
    plan.head = head;
    if (head.uri.empty() || head.uri[0] != '/') {
        // An absolute target inside the tunnel still goes to the tunnel's host.
        const auto url = Url::parse(head.uri);
        if (!url || !url->hasHost()) {
            sendError(connection_);
            connection_.finishExchange(false);
            return;
        }
        plan.head.uri = url->requestTarget();
    }
    plan.body = decodeUtf8Lossy(bodyBytes);
    plan.requestHeaders = headersToDictionary(head.headers);
    plan.host = targetHost_;
    plan.port = targetPort_;
    plan.useTls = true;
    plan.fullURL = tunnelURL(targetHost_, plan.head.uri);
    plan.startTime = startTime;
    plan.exchangeSerial = connection_.exchangeSerial();
    runRequestStages(connection_.shared_from_this(), std::move(plan));
}

}  // namespace morvalen
