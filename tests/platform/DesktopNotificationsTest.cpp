/*
 * Sends two desktop notifications through the freedesktop notification center and checks what
 * arrived on the session bus, instead of what the sender believes it sent. A mock daemon stands in
 * for the real server and keeps a log of the calls made to it. After both sends,
 * receivedNotifications() fetches that log over D-Bus and unpacks the Notify calls into plain
 * strings. The test then compares text, urgency, sound and user data against those strings, so the
 * sends have to come before the fetch.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/DesktopNotifications.h"

namespace morvalen {
namespace {

// Lets unique_ptr release one GVariant reference. unique_ptr skips its deleter when it holds null,
// so a failed call that returned null is not passed to g_variant_unref.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// What the notification server received in one Notify call.
struct ReceivedNotification {
    std::string applicationName;
    std::string summary;
    std::string body;
    std::map<std::string, std::string> hints;  // each value in GVariant text form
};

// The Notify calls the mock daemon of run_with_notification_daemon.sh has recorded.
std::vector<ReceivedNotification> receivedNotifications() {
    GError* error = nullptr;
    // Returns a reference that this function owns, or null with error set. Each failure path frees
    // the error before it returns an empty list.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus, nullptr) << (error ? error->message : "");
    if (bus == nullptr) {
        g_error_free(error);
        return {};
    }
    // The expected reply type makes GLib report an error for a reply of another shape, so the
    // child indexes below hold. It is a tuple with one array, whose entries are a 64-bit number,
    // the method name and the boxed arguments. The call gives up after 10000 ms.
    Variant reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
    // Released before the reply is checked, so the early return below needs no second unref. The
    // reply holds its own data and does not depend on the connection.
    g_object_unref(bus);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    if (!reply) {
        g_error_free(error);
        return {};
    }

    std::vector<ReceivedNotification> received;
    Variant calls(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(calls.get()); ++i) {
        Variant call(g_variant_get_child_value(calls.get(), i));
        Variant method(g_variant_get_child_value(call.get(), 1));
        // The log may hold other calls as well, such as queries about the server. Skipping them
        // keeps the result size equal to the number of notifications.
        if (std::string(g_variant_get_string(method.get(), nullptr)) != "Notify") continue;
        Variant arguments(g_variant_get_child_value(call.get(), 2));
        // Each argument sits in the array inside a variant box, so it takes two steps: fetch the
        // box, then open it. Both calls return new references, which is why the box can go while
        // the content lives on.
        auto argument = [&](gsize index) {
            Variant boxed(g_variant_get_child_value(arguments.get(), index));
            return Variant(g_variant_get_variant(boxed.get()));
        };
        auto text = [&](gsize index) {
            // The string is copied before the temporary variant dies at the end of this
            // expression; a bare pointer would be left dangling.
            return std::string(g_variant_get_string(argument(index).get(), nullptr));
        };
        // Positions follow the Notify signature: 0 is the application name, 3 the summary, 4 the
        // body and 6 the hint dictionary.
        ReceivedNotification notification{text(0), text(3), text(4), {}};
        Variant hints = argument(6);
        for (gsize h = 0; h < g_variant_n_children(hints.get()); ++h) {
            Variant entry(g_variant_get_child_value(hints.get(), h));
            Variant key(g_variant_get_child_value(entry.get(), 0));
            Variant boxed(g_variant_get_child_value(entry.get(), 1));
            Variant value(g_variant_get_variant(boxed.get()));
            // FALSE leaves out type annotations, so byte 2 prints as 0x02 and a string prints
            // inside single quotes. The expected values in the test are written in that form.
            gchar* printed = g_variant_print(value.get(), FALSE);
            notification.hints[g_variant_get_string(key.get(), nullptr)] = printed;
            g_free(printed);
        }
        received.push_back(std::move(notification));
    }
    return received;
}

// Needs the mock daemon of run_with_notification_daemon.sh; never shows anything on a desktop.
TEST(DesktopNotificationsWithNotificationDaemonTest, ServerReceivesTextUrgencySoundAndUserInfo) {
    if (std::getenv("MORVALEN_TEST_NOTIFICATION_DAEMON") == nullptr) {
        GTEST_SKIP() << "needs a mock notification server: run through "
                        "tests/platform/run_with_notification_daemon.sh";
    }
    auto center = makeFreedesktopNotificationCenter("Morvalen Proxy");
    // Starts empty so that a callback that did not run differs from one that answered false. The
    // checks follow the call directly, so the callback has to run before requestAuthorization
    // returns.
    std::optional<bool> granted;
    std::optional<std::string> authorizationError;
    center->requestAuthorization([&](bool answer, std::optional<std::string> error) {
        granted = answer;
        authorizationError = std::move(error);
    });
    EXPECT_EQ(granted, true);
    EXPECT_EQ(authorizationError, std::nullopt);

    DesktopNotification critical;
    critical.identifier = "7D1E5C2A-0000-4000-8000-000000000001";
    critical.title = "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Security Alert: Credential Leak";
    critical.subtitle = "Critical severity";
    critical.body = "Token <b>leaked</b> & sent";
    critical.criticalSound = true;
    critical.category = "SECURITY_ALERT";
    critical.userInfo = {{"alert_id", critical.identifier}, {"severity", "Critical"}};
    // Copied before the changes below, so title, subtitle, category and identifier stay equal and
    // the differences in the result come from the sound flag, body and user data.
    DesktopNotification normal = critical;
    normal.criticalSound = false;
    normal.body = "plain";
    normal.userInfo.clear();

    EXPECT_EQ(center->add(critical), std::nullopt);
    EXPECT_EQ(center->add(normal), std::nullopt);

    const auto received = receivedNotifications();
    // ASSERT stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].applicationName, "Morvalen Proxy");
    EXPECT_EQ(received[0].summary, critical.title);
    // The mock server renders body markup, so the alert's own text is escaped.
    EXPECT_EQ(received[0].body, "Critical severity\nToken &lt;b&gt;leaked&lt;/b&gt; &amp; sent");
    // libnotify adds hints of its own (the sender's pid): only ours are checked.
    const std::map<std::string, std::string> expectedHints = {
        {"urgency", "0x02"},
        {"category", "'SECURITY_ALERT'"},
        {"sound-name", "'dialog-warning'"},
        {"x-morvalen-alert_id", "'7D1E5C2A-0000-4000-8000-000000000001'"},
        {"x-morvalen-severity", "'Critical'"},
    };
    // Loops over the expected hints and not the received ones, so extra hints do not fail the
    // test. The ASSERT on presence keeps at() from throwing.
    for (const auto& [key, value] : expectedHints) {
        ASSERT_TRUE(received[0].hints.contains(key)) << key;
        EXPECT_EQ(received[0].hints.at(key), value) << key;
    }
    EXPECT_EQ(received[1].body, "Critical severity\nplain");
    EXPECT_EQ(received[1].hints.at("urgency"), "0x01");
    EXPECT_EQ(received[1].hints.at("sound-name"), "'message-new-instant'");
}

}  // namespace
}  // namespace morvalen
