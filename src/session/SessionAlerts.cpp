// The session's security alerts: the list the views show and its delivery to the database, the
// webhook and the desktop.
#include <algorithm>
#include <cstddef>

#include "platform/DomainMatch.h"
#include "platform/Log.h"
#include "security/SystemNotificationManager.h"
#include "security/WebhookManager.h"
#include "session/SessionManager.h"
#include "storage/DatabaseManager.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"SessionManager"};

// The first alert with the id, as the user-facing members change only that one.
template <typename List>
auto findAlert(List& alerts, const Uuid& id) {
    return std::find_if(alerts.begin(), alerts.end(),
                        [&](const SecurityAlert& item) { return item.id == id; });
}

// Listed at start when the list itself has no bound; more than this stays in the database only.
constexpr std::size_t storedAlertsListed = 10000;

}  // namespace

void SessionManager::listStoredAlerts() {
    const std::size_t cap = options_.maxTransactionsInMemory;
    std::weak_ptr<SessionManager*> weak = alive_;
    database_.fetchAlerts(cap > 0 ? cap : storedAlertsListed,
                          [weak, epoch = alertListEpoch_](std::vector<SecurityAlert> stored) {
        auto session = weak.lock();
        if (!session || stored.empty()) return;
        SessionManager& self = **session;
        // A clear or a domain removal since the fetch started would bring back what it removed.
        if (self.alertListEpoch_ != epoch) return;
        self.securityAlerts.modify([&](std::vector<SecurityAlert>& list) {
            // Alerts handled meanwhile are newer and stored too: list each once, newest first.
            for (SecurityAlert& alert : stored) {
                if (findAlert(list, alert.id) == list.end()) list.push_back(std::move(alert));
            }
            const std::size_t bound = self.options_.maxTransactionsInMemory;
            if (bound > 0 && list.size() > bound) list.resize(bound);
        });
        AlertListChange change;
        change.reset = true;
        self.securityAlertsChanged.emit(change);
    });
}

void SessionManager::handleSecurityAlert(SecurityAlert alert) {
    std::weak_ptr<SessionManager*> weak = alive_;
    mainQueue_.post([weak, alert = std::move(alert)] {
        auto session = weak.lock();
        if (!session) return;
        SessionManager& self = **session;
        AlertListChange change;
        change.insertedAtFront = 1;
        self.securityAlerts.modify([&](std::vector<SecurityAlert>& list) {
            list.insert(list.begin(), alert);
            const std::size_t cap = self.options_.maxTransactionsInMemory;
            if (cap > 0 && list.size() > cap) {
                for (auto dropped = list.begin() + static_cast<std::ptrdiff_t>(cap);
                     dropped != list.end(); ++dropped) {
                    change.removed.push_back(dropped->id);
                }
                list.resize(cap);
            }
        });
        self.securityAlertsChanged.emit(change);
        self.database_.insertAlert(alert);
        // A finding repeated by every request (a token in each call, a listed host) is posted
        // and shown once per window; each repeat is still listed and stored.
        const auto now = AlertDeliveryThrottle::Clock::now();
        const WebhookConfig& webhook = self.webhookConfig.get();
        const auto& selected = webhook.severityFilter;
        if (webhook.enabled && self.options_.webhook &&
            std::find(selected.begin(), selected.end(), alert.severity) != selected.end() &&
            self.webhookDelivery_.startDelivery(alert, now)) {
            self.postToWebhook(alert, webhook);
        }
        if ((alert.severity == AlertSeverity::critical || alert.severity == AlertSeverity::high) &&
            self.options_.notifications && self.notificationDelivery_.shouldDeliver(alert, now)) {
            self.options_.notifications->showAlert(alert);
        }
        self.securityAlertHandled.emit(alert);
    });
}

void SessionManager::postToWebhook(const SecurityAlert& alert, const WebhookConfig& webhook) {
    // Silenced for the window only once the post got a 2xx: a failed post leaves the finding to
    // be posted again by its next repeat.
    std::weak_ptr<SessionManager*> weak = alive_;
    options_.webhook->send(alert, webhook, [weak, &mainQueue = mainQueue_, alert](bool delivered) {
        mainQueue.post([weak, alert, delivered] {
            auto session = weak.lock();
            if (!session) return;
            auto& throttle = (*session)->webhookDelivery_;
            if (delivered) {
                throttle.delivered(alert, AlertDeliveryThrottle::Clock::now());
            } else {
                throttle.failed(alert);
            }
        });
    });
}

void SessionManager::announceUpdatedAlert(const Uuid& id) {
    AlertListChange change;
    change.updated.push_back(id);
    securityAlertsChanged.emit(change);
}

void SessionManager::acknowledgeAlert(const SecurityAlert& alert) {
    if (findAlert(securityAlerts.get(), alert.id) == securityAlerts.get().end()) return;
    securityAlerts.modify(
        [&](std::vector<SecurityAlert>& list) { findAlert(list, alert.id)->acknowledged = true; });
    announceUpdatedAlert(alert.id);
    database_.acknowledgeAlert(alert.id);
}

void SessionManager::markAlertAsFalsePositive(const SecurityAlert& alert, bool isFalsePositive) {
    if (findAlert(securityAlerts.get(), alert.id) == securityAlerts.get().end()) return;
    securityAlerts.modify([&](std::vector<SecurityAlert>& list) {
        findAlert(list, alert.id)->markedAsFalsePositive = isFalsePositive;
    });
    announceUpdatedAlert(alert.id);
    database_.markAlertAsFalsePositive(alert.id, isFalsePositive);
    kLog.status("[SessionManager] Alert " + alert.id.toString() + " marked as false positive: " +
                (isFalsePositive ? "true" : "false"));
}

void SessionManager::clearSecurityAlerts() {
    ++alertListEpoch_;
    securityAlerts.set({});
    AlertListChange change;
    change.reset = true;
    securityAlertsChanged.emit(change);
    database_.deleteAlerts();
}

void SessionManager::removeAlertsForDomain(const std::string& domainText,
                                           std::function<void(int)> completion) {
    const std::string domain = normalizedDomain(domainText);
    ++alertListEpoch_;
    AlertListChange change;
    securityAlerts.modify([&](std::vector<SecurityAlert>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const SecurityAlert& alert) {
                                      if (!urlHostIsWithinDomain(alert.url, domain)) return false;
                                      change.removed.push_back(alert.id);
                                      return true;
                                  }),
                   list.end());
    });
    securityAlertsChanged.emit(change);
    const int removed = static_cast<int>(change.removed.size());
    std::weak_ptr<SessionManager*> weak = alive_;
    database_.deleteAlertsForDomain(
        domain, [weak, domain, removed, completion = std::move(completion)](int stored) {
            if (weak.lock()) {
                kLog.verbose("[SessionManager] Removed " + std::to_string(removed) +
                             " alerts from memory and " + std::to_string(stored) +
                             " from database for domain: " + domain);
            }
            if (completion) completion(std::max(removed, stored));
        });
}

}  // namespace morvalen
