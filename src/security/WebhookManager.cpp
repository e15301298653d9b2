#include "security/WebhookManager.h"

#include <chrono>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"WebhookManager"};

constexpr std::chrono::seconds kDeliveryTimeout{10};

bool isAbsoluteUrl(const std::string& text) {
    const auto url = Url::parse(text);
    return url && !url->scheme.empty() && url->hasHost();
}

}  // namespace

WebhookManager::WebhookManager(HttpClientOptions clientOptions)
    : clientOptions_(std::move(clientOptions)) {
    clientOptions_.timeout = kDeliveryTimeout;
}

WebhookManager::~WebhookManager() = default;

void WebhookManager::send(const SecurityAlert& alert, const WebhookConfig& config) {
    if (!config.enabled || config.url.empty()) return;
    if (!isAbsoluteUrl(config.url)) {
        kLog.status("[WebhookManager] Invalid webhook URL: " + config.url);
        return;
    }
    webhookQueue_.async([this, url = config.url, token = config.authToken.value_or(""), alert] {
        deliver(url, token, alert);
    });
}

void WebhookManager::waitUntilIdle() { webhookQueue_.waitUntilIdle(); }

std::string WebhookManager::payload(const SecurityAlert& alert) {
    nlohmann::ordered_json body = {
        {"timestamp", formatIso8601(alert.timestamp)},
        {"severity", rawValue(alert.severity)},
        {"type", rawValue(alert.type)},
        {"message", alert.message},
        {"details", alert.details},
        {"alert_id", alert.id.toString()},
        {"transaction_id", alert.transactionId ? alert.transactionId->toString() : ""},
        {"source", "morvalen-proxy"},
        {"acknowledged", alert.acknowledged},
    };
    // Detector texts quote request bytes that need not be UTF-8: a replacement character is
    // better than losing the alert.
    return body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void WebhookManager::deliver(const std::string& url, const std::string& authToken,
                             const SecurityAlert& alert) {
    HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.add("Content-Type", "application/json");
    if (!authToken.empty()) request.headers.add("Authorization", "Bearer " + authToken);
    try {
        request.body = payload(alert);
    } catch (const std::exception&) {
        kLog.status("[WebhookManager] Failed to serialize alert payload");
        return;
    }

    const HttpClientResult result = client_.perform(request, clientOptions_);
    if (!result.succeeded()) {
        kLog.status("[WebhookManager] Webhook delivery failed: " + result.error);
        return;
    }
    const HttpClientResponse& response = *result.response;
    if (response.status >= 200 && response.status <= 299) {
        kLog.status("[WebhookManager] Alert delivered to webhook successfully (status: " +
                    std::to_string(response.status) + ")");
        return;
    }
    kLog.status("[WebhookManager] Webhook returned error status " + std::to_string(response.status));
    if (isValidUtf8(response.body)) kLog.status("[WebhookManager] Response: " + response.body);
}

}  // namespace morvalen
