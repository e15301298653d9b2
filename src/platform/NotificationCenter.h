#pragma once

#include <string>
#include <string_view>

#include "platform/Signal.h"

namespace morvalen {

// Named notifications without object or payload ("ProxyStateChanged", "ShowSettings", ...).
// Observers run on the posting thread.
class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    [[nodiscard]] SignalConnection addObserver(std::string name, std::function<void()> observer);
    void post(std::string_view name) const;

private:
    Signal<const std::string&> posted_;
};

inline constexpr std::string_view proxyStateChangedNotification = "ProxyStateChanged";

}  // namespace morvalen
