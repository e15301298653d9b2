#include "platform/DesktopNotifications.h"

#include <libnotify/notify.h>

#include <utility>

namespace morvalen {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using NotificationHandle = std::unique_ptr<NotifyNotification, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GStringListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_free); }
};
using GStringList = std::unique_ptr<GList, GStringListFree>;

// Sound names from the freedesktop.org sound naming specification.
constexpr const char* kCriticalSound = "dialog-warning";
constexpr const char* kDefaultSound = "message-new-instant";
constexpr const char* kUserInfoHintPrefix = "x-morvalen-";

// Servers that render body markup would otherwise read '<' and '&' in alert text as markup.
bool serverRendersBodyMarkup() {
    const GStringList caps(notify_get_server_caps());
    for (const GList* item = caps.get(); item != nullptr; item = item->next) {
        if (g_strcmp0(static_cast<const gchar*>(item->data), "body-markup") == 0) return true;
    }
    return false;
}

std::string bodyText(const DesktopNotification& notification) {
    std::string body = notification.subtitle;
    if (!body.empty() && !notification.body.empty()) body += '\n';
    body += notification.body;
    if (!serverRendersBodyMarkup()) return body;
    const GText escaped(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
    return escaped ? std::string(escaped.get()) : body;
}

void setStringHint(NotifyNotification* notification, const std::string& key,
                   const std::string& value) {
    // The hint takes over the floating reference of the new variant.
    notify_notification_set_hint(notification, key.c_str(), g_variant_new_string(value.c_str()));
}

class FreedesktopNotificationCenter final : public DesktopNotificationCenter {
public:
    explicit FreedesktopNotificationCenter(std::string applicationName)
        : applicationName_(std::move(applicationName)) {}

    ~FreedesktopNotificationCenter() override {
        if (initialised_) notify_uninit();
    }

    FreedesktopNotificationCenter(const FreedesktopNotificationCenter&) = delete;
    FreedesktopNotificationCenter& operator=(const FreedesktopNotificationCenter&) = delete;

    void requestAuthorization(
        std::function<void(bool granted, std::optional<std::string> error)> answer) override {
        if (!initialise()) {
            answer(false, std::string("Could not initialise libnotify"));
            return;
        }
        gchar* name = nullptr;
        gchar* vendor = nullptr;
        gchar* version = nullptr;
        gchar* specVersion = nullptr;
        const bool answered = notify_get_server_info(&name, &vendor, &version, &specVersion);
        const GText owned[] = {GText(name), GText(vendor), GText(version), GText(specVersion)};
        // No notification server on the session bus: nobody could show them, so denied.
        answer(answered, std::nullopt);
    }

    std::optional<std::string> add(const DesktopNotification& notification) override {
        if (!initialise()) return std::string("Could not initialise libnotify");
        const std::string body = bodyText(notification);
        const NotificationHandle handle(
            notify_notification_new(notification.title.c_str(), body.c_str(), nullptr));
        if (!handle) return std::string("Could not create the notification");
        NotifyNotification* shown = handle.get();

        notify_notification_set_urgency(
            shown, notification.criticalSound ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
        if (!notification.category.empty()) {
            notify_notification_set_category(shown, notification.category.c_str());
        }
        setStringHint(shown, "sound-name",
                      notification.criticalSound ? kCriticalSound : kDefaultSound);
        for (const auto& [key, value] : notification.userInfo) {
            setStringHint(shown, kUserInfoHintPrefix + key, value);
        }

        GError* rawError = nullptr;
        const bool sent = notify_notification_show(shown, &rawError);
        const ErrorHandle error(rawError);
        if (sent) return std::nullopt;
        return error ? std::string(error->message) : std::string("Notification not shown");
    }

private:
    bool initialise() {
        if (!initialised_) initialised_ = notify_init(applicationName_.c_str());
        return initialised_;
    }

    std::string applicationName_;
    bool initialised_ = false;
};

}  // namespace

std::unique_ptr<DesktopNotificationCenter> makeFreedesktopNotificationCenter(
    std::string applicationName) {
    return std::make_unique<FreedesktopNotificationCenter>(std::move(applicationName));
}

}  // namespace morvalen
