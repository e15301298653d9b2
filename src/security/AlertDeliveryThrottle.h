#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "proxy/SecurityModels.h"

namespace morvalen {

// Decides which alerts are delivered (webhook post, desktop notification): the same finding -
// same type, source, matched value and URL host - is delivered once per window, however many
// requests repeat it. The repeats are still listed and stored by the caller. One owner thread.
class AlertDeliveryThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes defaultWindow{10};

    explicit AlertDeliveryThrottle(Clock::duration window = defaultWindow) : window_(window) {}

    // For a delivery that cannot fail (a desktop notification): true for the first of identical
    // findings, and again once `window` has passed since the last one delivered, which it is from
    // `now`. Times must not go backwards between calls.
    bool shouldDeliver(const SecurityAlert& alert, Clock::time_point now);

    // For a delivery that can fail (a webhook post): true when the finding was not delivered
    // within the window and is not on its way already. It is on its way, and its repeats are not
    // delivered, until delivered() or failed() says how it went.
    bool startDelivery(const SecurityAlert& alert, Clock::time_point now);
    // The delivery succeeded: the window starts now.
    void delivered(const SecurityAlert& alert, Clock::time_point now);
    // It failed for good: the next repeat is delivered again.
    void failed(const SecurityAlert& alert);

    // Findings remembered (for tests: entries older than the window are forgotten).
    std::size_t rememberedCount() const { return lastDelivered_.size(); }

    static std::string findingKey(const SecurityAlert& alert);

private:
    void forgetExpired(Clock::time_point now);

    Clock::duration window_;
    std::unordered_map<std::string, Clock::time_point> lastDelivered_;
    // Deliveries in time order, so expired entries are dropped without a scan of the map.
    std::deque<std::pair<Clock::time_point, std::string>> deliveries_;
    std::unordered_set<std::string> onTheirWay_;
};

}  // namespace morvalen
