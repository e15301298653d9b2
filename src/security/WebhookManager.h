#pragma once

#include <string>

#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// Posts alerts to the user's webhook, one at a time on its own queue. Delivery is fire and
// forget: every outcome is printed as one line, nothing is retried. The auth token is a
// credential and never appears in a printed line.
class WebhookManager {
public:
    // The time-out is always 10 seconds, whatever the options say; the rest of the options
    // (proxy environment, trust roots) are passed to the HTTP client as given.
    explicit WebhookManager(HttpClientOptions clientOptions = {});
    // Finishes the deliveries already queued.
    ~WebhookManager();
    WebhookManager(const WebhookManager&) = delete;
    WebhookManager& operator=(const WebhookManager&) = delete;

    // Does nothing when the config is disabled or has no URL; the severity filter is the
    // caller's. Returns at once: the POST runs on the webhook queue.
    void send(const SecurityAlert& alert, const WebhookConfig& config);
    // Blocks until every delivery queued before the call has finished.
    void waitUntilIdle();

    // The request body: a pretty-printed JSON object of nine members.
    static std::string payload(const SecurityAlert& alert);

private:
    void deliver(const std::string& url, const std::string& authToken, const SecurityAlert& alert);

    HttpClient client_;
    HttpClientOptions clientOptions_;
    // Declared last so that it is destroyed first: queued deliveries still find the client.
    DispatchQueue webhookQueue_{"com.morvalen.webhook"};
};

}  // namespace morvalen
