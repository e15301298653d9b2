#include "security/AlertDeliveryThrottle.h"

#include "platform/Url.h"

namespace morvalen {

std::string AlertDeliveryThrottle::findingKey(const SecurityAlert& alert) {
    std::string host;
    if (alert.url) {
        const auto parsed = Url::parse(*alert.url);
        host = parsed && parsed->hasHost() ? parsed->host : *alert.url;
    }
    // NUL cannot occur in a host, a type name or a source, so the parts cannot run together.
    std::string key(rawValue(alert.type));
    key += '\0';
    key += alert.source.value_or("");
    key += '\0';
    key += host;
    key += '\0';
    key += alert.matchedValue.value_or("");
    return key;
}

bool AlertDeliveryThrottle::shouldDeliver(const SecurityAlert& alert, Clock::time_point now) {
    if (!startDelivery(alert, now)) return false;
    delivered(alert, now);
    return true;
}

bool AlertDeliveryThrottle::startDelivery(const SecurityAlert& alert, Clock::time_point now) {
    forgetExpired(now);
    std::string key = findingKey(alert);
    if (lastDelivered_.contains(key)) return false;
    return onTheirWay_.insert(std::move(key)).second;
}

void AlertDeliveryThrottle::delivered(const SecurityAlert& alert, Clock::time_point now) {
    std::string key = findingKey(alert);
    onTheirWay_.erase(key);
    forgetExpired(now);
    if (!lastDelivered_.emplace(key, now).second) return;
    deliveries_.emplace_back(now, std::move(key));
}

void AlertDeliveryThrottle::failed(const SecurityAlert& alert) { onTheirWay_.erase(findingKey(alert)); }

void AlertDeliveryThrottle::forgetExpired(Clock::time_point now) {
    while (!deliveries_.empty() && now - deliveries_.front().first >= window_) {
        lastDelivered_.erase(deliveries_.front().second);
        deliveries_.pop_front();
    }
}

}  // namespace morvalen
