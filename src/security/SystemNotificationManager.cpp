/*
 * Passes alerts to the desktop's notification centre without making the main thread wait for it.
 * Calls to the centre run on a serial queue, and their answers travel back through postToMain,
 * which drops them once the manager is gone. The enabled flag is read and written on the main
 * thread alone, so it needs no lock; until an authorization answer sets it, alerts are skipped.
 */
#include "security/SystemNotificationManager.h"

#include <optional>
#include <utility>

#include "platform/Log.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"SystemNotificationManager"};

}  // namespace

SystemNotificationManager::SystemNotificationManager(
    MainQueue& mainQueue, std::unique_ptr<DesktopNotificationCenter> center)
    : mainQueue_(mainQueue),
      center_(std::move(center)),
      alive_(std::make_shared<SystemNotificationManager*>(this)) {}

// Members go in reverse order: the queue first, then alive_. Answers posted by the last jobs
// therefore find their weak pointer expired.
SystemNotificationManager::~SystemNotificationManager() = default;

void SystemNotificationManager::postToMain(std::function<void(SystemNotificationManager&)> task) {
    std::weak_ptr<SystemNotificationManager*> weak = alive_;
    mainQueue_.post([weak, task = std::move(task)] {
        // The lock keeps only the small pointer cell alive, not the manager, so the manager must
        // not be destroyed on another thread while a task runs.
        if (auto self = weak.lock()) task(**self);
    });
}

void SystemNotificationManager::requestAuthorization() {
    notificationQueue_.async([this] {
        center_->requestAuthorization([this](bool granted, std::optional<std::string> error) {
            postToMain([granted, error = std::move(error)](SystemNotificationManager& self) {
                // Stored before the error is looked at: an error changes only which line is
                // logged, not the flag.
                self.notificationsEnabled_ = granted;
                if (error) {
                    kLog.verbose("[SystemNotificationManager] Authorization error: " + *error);
                } else if (granted) {
                    kLog.verbose("[SystemNotificationManager] Notification authorization granted");
                } else {
                    kLog.verbose("[SystemNotificationManager] Notification authorization denied");
                }
            });
        });
    });
}

void SystemNotificationManager::showAlert(const SecurityAlert& alert) {
    if (!notificationsEnabled_) {
        kLog.verbose("[SystemNotificationManager] Notifications not enabled, skipping");
        return;
    }
    // The notification is built here, on the calling thread, so the job holds its own copy and the
    // alert need not outlive this call.
    notificationQueue_.async([this, notification = content(alert)] {
        auto error = center_->add(notification);
        // Written only while the manager is alive, like every answer it hands the main queue.
        postToMain([id = notification.identifier,
                    error = std::move(error)](SystemNotificationManager&) {
            if (error) {
                kLog.verbose("[SystemNotificationManager] Failed to show notification: " + *error);
            } else {
                kLog.verbose("[SystemNotificationManager] Notification delivered for alert: " + id);
            }
        });
    });
}

void SystemNotificationManager::waitUntilIdle() { notificationQueue_.waitUntilIdle(); }

DesktopNotification SystemNotificationManager::content(const SecurityAlert& alert) {
    DesktopNotification notification;
    notification.identifier = alert.id.toString();
    notification.title = "\U0001F6E1\uFE0F Security Alert: " + std::string(rawValue(alert.type));
    notification.subtitle = std::string(rawValue(alert.severity)) + " severity";
    notification.body = alert.message;
    // Only critical findings ask for this sound; one of high severity is shown without it.
    notification.criticalSound = alert.severity == AlertSeverity::critical;
    notification.category = "SECURITY_ALERT";
    notification.userInfo = {{"alert_id", notification.identifier},
                             {"severity", std::string(rawValue(alert.severity))},
                             {"type", std::string(rawValue(alert.type))}};
    return notification;
}

}  // namespace morvalen
