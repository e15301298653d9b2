#include "proxy/TlsProxyHandler.h"

#include "platform/Url.h"
#include "proxy/ForwardPipeline.h"
#include "proxy/ProxyAnswers.h"

namespace morvalen {

std::string tunnelURL(std::string_view scheme, const std::string& host, std::uint16_t port,
                      const std::string& target) {
    const bool defaultPort = port == defaultPortOf(scheme);
    return std::string(scheme) + "://" +
           authorityText(host, defaultPort ? std::nullopt : std::optional<int>(port)) + target;
}

void TlsProxyHandler::onUpgrade(std::string /*tunnelBytes*/) {
    sendError(channel_, "CONNECT", "CONNECT inside a tunnel is not supported");
    channel_.finishExchange(true);
}

void TlsProxyHandler::onRequestReady(ForwardPlan plan) {
    std::string target = plan.head.uri;
    if (target.empty() || target[0] != '/') {
        // An absolute target inside the tunnel still goes to the tunnel's host.
        const auto url = Url::parse(target);
        if (!url || !url->hasHost()) {
            sendError(channel_, plan.head.method, "the request target is not a valid URL");
            finishAnsweredExchange(channel_, plan);
            return;
        }
        target = url->requestTarget();
    }
    plan.host = endpoint_.host;
    plan.port = endpoint_.port;
    plan.useTls = endpoint_.tls;
    plan.serverName = endpoint_.serverName;
    plan.inTunnel = true;
    const std::string& shownHost = endpoint_.serverName.empty() ? endpoint_.host : endpoint_.serverName;
    plan.recordURL = tunnelURL(endpoint_.tls ? "https" : "http", shownHost, endpoint_.port, target);
    runRequestStages(channel_.shared_from_this(), std::move(plan));
}

}  // namespace morvalen
