#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/DesktopNotifications.h"
#include "platform/DispatchQueue.h"
#include "platform/MainQueue.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// Shows critical and high findings as desktop notifications. The notification centre is used
// only from this manager's serial queue; results come back to the main queue and are written
// to the verbose log there.
class SystemNotificationManager {
public:
    SystemNotificationManager(MainQueue& mainQueue, std::unique_ptr<DesktopNotificationCenter> center);
    // Finishes the work already queued; answers not yet run on the main queue are dropped.
    ~SystemNotificationManager();
    SystemNotificationManager(const SystemNotificationManager&) = delete;
    SystemNotificationManager& operator=(const SystemNotificationManager&) = delete;

    // Asks once; the answer sets notificationsEnabled on the main queue and is logged.
    void requestAuthorization();
    // Main thread. Skips (and logs so) until notifications are enabled.
    void showAlert(const SecurityAlert& alert);
    // Main thread.
    bool notificationsEnabled() const { return notificationsEnabled_; }
    // Blocks until the work queued before the call has run (its answers may still wait on the
    // main queue).
    void waitUntilIdle();

    static DesktopNotification content(const SecurityAlert& alert);

private:
    // Posts to the main queue a task that runs only while this manager is alive.
    void postToMain(std::function<void(SystemNotificationManager&)> task);

    MainQueue& mainQueue_;
    std::unique_ptr<DesktopNotificationCenter> center_;
    bool notificationsEnabled_ = false;  // main thread only
    std::shared_ptr<SystemNotificationManager*> alive_;
    // Declared last so that it is destroyed first: queued work still finds the centre.
    DispatchQueue notificationQueue_{"com.morvalen.notifications"};
};

}  // namespace morvalen
