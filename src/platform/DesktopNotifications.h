#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvalen {

// One desktop notification, shown at once.
struct DesktopNotification {
    std::string identifier;
    std::string title;
    std::string subtitle;
    std::string body;
    bool criticalSound = false;  // the critical-alert sound and critical urgency
    std::string category;
    std::vector<std::pair<std::string, std::string>> userInfo;
};

// The desktop's notification centre. Implementations need not be thread-safe: the caller uses
// one instance from one thread (or one serial queue) at a time.
class DesktopNotificationCenter {
public:
    virtual ~DesktopNotificationCenter() = default;
    // Blocking. granted: notifications can be shown. error: the question itself failed.
    virtual void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> answer) = 0;
    // Blocking; returns the error text on failure.
    virtual std::optional<std::string> add(const DesktopNotification& notification) = 0;
};

// The freedesktop.org notification service on the session bus, through libnotify.
// Authorisation is granted when a notification server answers; with no server on the bus it is
// denied without an error, as there is nobody to show notifications to. An error is reported
// only when libnotify itself cannot start.
std::unique_ptr<DesktopNotificationCenter> makeFreedesktopNotificationCenter(
    std::string applicationName);

}  // namespace morvalen
