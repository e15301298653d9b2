#include "proxy/ForwardPipeline.h"

#include <asio/post.hpp>

#include "platform/Url.h"
#include "proxy/AppConfig.h"
#include "proxy/ClientConnection.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/ResponseHandler.h"
#include "proxy/TlsProxyHandler.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

namespace {

using Step = std::function<void(const std::shared_ptr<ClientConnection>&)>;

// Runs step on the connection's event loop if the connection is still open and still on the
// exchange it was started for; otherwise the step is dropped (the client has gone or moved on).
void continueOnLoop(const std::weak_ptr<ClientConnection>& weak, std::uint64_t serial, Step step) {
    auto connection = weak.lock();
    if (!connection) return;
    auto run = [weak, serial, step = std::move(step)] {
        auto current = weak.lock();
        if (!current || !current->isActive() || current->exchangeSerial() != serial) return;
        step(current);
    };
    if (connection->loop().get_executor().running_in_this_thread()) {
        run();
    } else {
        asio::post(connection->loop(), std::move(run));
    }
}

void runBreakpointStage(const std::shared_ptr<ClientConnection>& connection, ForwardPlan plan) {
    CaptureHooks& hooks = *connection->context().hooks;
    if (!hooks.interceptingRequests()) {
        performForward(connection, std::move(plan));
        return;
    }
    const std::string filter = hooks.interceptFilter();
    if (!filter.empty() && plan.url().find(filter) == std::string::npos) {
        performForward(connection, std::move(plan));
        return;
    }
    const std::uint64_t serial = plan.exchangeSerial;
    auto shared = std::make_shared<ForwardPlan>(std::move(plan));
    // As for the security check: the session copies what it shows, the plan is read in place.
    hooks.interceptRequest(
        shared->head.method, shared->url(), shared->requestHeaders, shared->body,
        [weak = std::weak_ptr(connection), serial, shared](ModifiedRequest modified) {
            continueOnLoop(weak, serial,
                           [shared, modified = std::move(modified)](
                               const std::shared_ptr<ClientConnection>& current) {
                               if (modified.shouldDrop) {
                                   sendError(*current);
                                   current->finishExchange(false);
                                   return;
                               }
                               applyModifiedRequest(*shared, modified);
                               performForward(current, std::move(*shared));
                           });
        });
}

}  // namespace

void runRequestStages(const std::shared_ptr<ClientConnection>& connection, ForwardPlan plan) {
    CaptureHooks& hooks = *connection->context().hooks;
    if (!hooks.securityFiltersEnabled()) {
        runBreakpointStage(connection, std::move(plan));
        return;
    }
    const std::uint64_t serial = plan.exchangeSerial;
    auto shared = std::make_shared<ForwardPlan>(std::move(plan));
    // The check copies what it keeps; the plan is read in place (it is only moved on in the
    // completion, after the check has taken its copies).
    hooks.checkRequest(
        shared->url(), shared->head.method, shared->requestHeaders, shared->body,
        [weak = std::weak_ptr(connection), serial, shared](SecurityCheckResult result) {
            continueOnLoop(weak, serial,
                           [shared, result = std::move(result)](
                               const std::shared_ptr<ClientConnection>& current) {
                               if (result.shouldBlock) {
                                   sendBlockedResponse(*current, result.alerts);
                                   current->finishExchange(false);
                                   return;
                               }
                               runBreakpointStage(current, std::move(*shared));
                           });
        });
}

void applyModifiedRequest(ForwardPlan& plan, const ModifiedRequest& modified) {
    if (modified.url) {
        if (plan.fullURL) {
            // Inside a tunnel only the path and query can change; the tunnel fixes host and port.
            if (auto url = Url::parse(*modified.url)) {
                plan.head.uri = url->requestTarget();
                plan.fullURL = tunnelURL(plan.host, plan.head.uri);
            }
        } else {
            plan.head.uri = *modified.url;
        }
    }
    if (modified.body) plan.body = *modified.body;
    if (modified.method && !modified.method->empty()) plan.head.method = *modified.method;
    if (modified.headers) {
        http::HttpHeaders replaced;
        for (const auto& [name, value] : *modified.headers) replaced.add(name, value);
        plan.head.headers = std::move(replaced);
    }
}

void performForward(const std::shared_ptr<ClientConnection>& connection, ForwardPlan plan) {
    http::HttpRequestHead head = plan.head;
    if (plan.useTls) {
        // The origin sees the tunnel's host name alone, as a direct client would send it.
        head.headers.remove("Host");
        head.headers.add("Host", plan.host);
        proxyVerbose("[PROXY] HTTPS Request: " + head.method + " " + head.uri + " to " + plan.host);
    }
    if (!plan.body.empty()) {
        // The body goes out whole as text, so its length is known and replaces any framing the
        // client used; keeping Transfer-Encoding beside it would make the request ambiguous.
        head.headers.remove("Content-Length");
        head.headers.remove("Transfer-Encoding");
        head.headers.add("Content-Length", std::to_string(plan.body.size()));
    }

    ResponseHandler::Setup setup;
    setup.client = connection;
    setup.requestHead = plan.head;
    setup.requestBody = plan.body;
    setup.startTime = plan.startTime;
    setup.fullURL = plan.fullURL;
    setup.exchangeSerial = plan.exchangeSerial;
    setup.hooks = connection->context().hooks;
    setup.onTransaction = connection->context().onTransaction;

    auto upstream = std::make_shared<UpstreamConnection>(
        connection->loop(), std::make_unique<ResponseHandler>(std::move(setup)));
    connection->setUpstream(upstream);
    upstream->start(plan.host, plan.port,
                    plan.useTls ? connection->context().upstreamTls : nullptr, std::move(head),
                    std::move(plan.body));
}

}  // namespace morvalen
