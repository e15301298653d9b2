#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "security/SystemNotificationManager.h"
#include "support/CapturedLog.h"

namespace morvalen {
namespace {

using Lines = std::vector<std::string>;
using UserInfo = std::vector<std::pair<std::string, std::string>>;
constexpr std::chrono::seconds kWaitLimit{10};

// Answers as told and records what it was asked to show.
class RecordingCenter final : public DesktopNotificationCenter {
public:
    struct Script {
        bool granted = true;
        std::optional<std::string> authorizationError;
        std::optional<std::string> addError;
    };
    struct Record {
        std::mutex mutex;
        int authorizationRequests = 0;
        std::vector<DesktopNotification> added;
    };

    RecordingCenter(Script script, std::shared_ptr<Record> record)
        : script_(std::move(script)), record_(std::move(record)) {}

    void requestAuthorization(
        std::function<void(bool, std::optional<std::string>)> answer) override {
        {
            std::lock_guard lock(record_->mutex);
            ++record_->authorizationRequests;
        }
        answer(script_.granted, script_.authorizationError);
    }

    std::optional<std::string> add(const DesktopNotification& notification) override {
        std::lock_guard lock(record_->mutex);
        record_->added.push_back(notification);
        return script_.addError;
    }

private:
    Script script_;
    std::shared_ptr<Record> record_;
};

SecurityAlert alertOf(AlertSeverity severity, ThreatType type, std::string message) {
    SecurityAlert alert;
    alert.severity = severity;
    alert.type = type;
    alert.message = std::move(message);
    alert.details = "not shown";
    return alert;
}

class SystemNotificationManagerTest : public ::testing::Test {
protected:
    void start(RecordingCenter::Script script) {
        manager_ = std::make_unique<SystemNotificationManager>(
            mainLoop_, std::make_unique<RecordingCenter>(std::move(script), record_));
    }

    // The manager writes its lines on the main queue's thread, which is the test's.
    bool loggedOffMainThread() const {
        const auto entries = log_.entries();
        return std::any_of(entries.begin(), entries.end(), [](const test::CapturedLog::Entry& entry) {
            return entry.thread != std::this_thread::get_id();
        });
    }

    // Asks for authorisation and waits until the answer has been handled.
    void authorize() {
        manager_->requestAuthorization();
        const std::size_t before = log_.lines().size();
        ASSERT_TRUE(mainLoop_.runUntil([&] { return log_.lines().size() > before; }, kWaitLimit));
        log_.clear();
    }

    // Runs every queued notification and its logged result.
    void settle() {
        manager_->waitUntilIdle();
        mainLoop_.drain();
    }

    RunLoop mainLoop_;
    std::shared_ptr<RecordingCenter::Record> record_ = std::make_shared<RecordingCenter::Record>();
    test::CapturedLog log_;
    std::unique_ptr<SystemNotificationManager> manager_;
};

TEST_F(SystemNotificationManagerTest, ContentNamesTypeSeverityAndMessage) {
    struct Case {
        AlertSeverity severity;
        ThreatType type;
        const char* title;
        const char* subtitle;
        bool criticalSound;
    };
    const std::vector<Case> cases = {
        {AlertSeverity::critical, ThreatType::credentialLeak,
         "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Security Alert: Credential Leak", "Critical severity", true},
        {AlertSeverity::high, ThreatType::supplyChain,
         "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Security Alert: Supply Chain Attack", "High severity",
         false},
        {AlertSeverity::medium, ThreatType::piiLeak,
         "\xF0\x9F\x9B\xA1\xEF\xB8\x8F Security Alert: PII Leak", "Medium severity", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.subtitle);
        const SecurityAlert alert = alertOf(testCase.severity, testCase.type, "Found a secret");
        const DesktopNotification content = SystemNotificationManager::content(alert);
        const std::string id = alert.id.toString();

        EXPECT_EQ(content.identifier, id);
        EXPECT_EQ(content.title, testCase.title);
        EXPECT_EQ(content.subtitle, testCase.subtitle);
        EXPECT_EQ(content.body, "Found a secret");
        EXPECT_EQ(content.criticalSound, testCase.criticalSound);
        EXPECT_EQ(content.category, "SECURITY_ALERT");
        EXPECT_EQ(content.userInfo,
                  (UserInfo{{"alert_id", id},
                            {"severity", std::string(rawValue(testCase.severity))},
                            {"type", std::string(rawValue(testCase.type))}}));
    }
}

TEST_F(SystemNotificationManagerTest, AuthorizationAnswerEnablesAndIsLogged) {
    struct Case {
        RecordingCenter::Script script;
        bool enabled;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{true, std::nullopt, std::nullopt}, true,
         "[SystemNotificationManager] Notification authorization granted"},
        {{false, std::nullopt, std::nullopt}, false,
         "[SystemNotificationManager] Notification authorization denied"},
        {{false, "no bus", std::nullopt}, false,
         "[SystemNotificationManager] Authorization error: no bus"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.line);
        log_.clear();
        start(testCase.script);
        EXPECT_FALSE(manager_->notificationsEnabled());
        manager_->requestAuthorization();
        ASSERT_TRUE(mainLoop_.runUntil([&] { return !log_.lines().empty(); }, kWaitLimit));
        settle();

        EXPECT_EQ(manager_->notificationsEnabled(), testCase.enabled);
        EXPECT_EQ(log_.lines(), (Lines{testCase.line}));
    }
    EXPECT_FALSE(loggedOffMainThread());
}

TEST_F(SystemNotificationManagerTest, WithoutPermissionEveryAlertLogsTheSkip) {
    start({false, std::nullopt, std::nullopt});
    const SecurityAlert alert = alertOf(AlertSeverity::critical, ThreatType::maliciousURL, "m");
    manager_->showAlert(alert);  // before any answer
    authorize();
    manager_->showAlert(alert);
    manager_->showAlert(alert);
    settle();

    const std::string skip = "[SystemNotificationManager] Notifications not enabled, skipping";
    EXPECT_EQ(log_.lines(), (Lines{skip, skip}));
    std::lock_guard lock(record_->mutex);
    EXPECT_TRUE(record_->added.empty());
}

TEST_F(SystemNotificationManagerTest, GrantedAlertsAreShownAndTheResultLogged) {
    struct Case {
        std::optional<std::string> addError;
        std::string linePrefix;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "[SystemNotificationManager] Notification delivered for alert: "},
        {"server gone", "[SystemNotificationManager] Failed to show notification: server gone"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.linePrefix);
        record_ = std::make_shared<RecordingCenter::Record>();
        log_.clear();
        start({true, std::nullopt, testCase.addError});
        authorize();
        const SecurityAlert alert = alertOf(AlertSeverity::high, ThreatType::piiLeak, "SSN found");
        manager_->showAlert(alert);
        settle();

        const std::string expected =
            testCase.addError ? testCase.linePrefix : testCase.linePrefix + alert.id.toString();
        EXPECT_EQ(log_.lines(), (Lines{expected}));
        std::lock_guard lock(record_->mutex);
        ASSERT_EQ(record_->added.size(), 1u);
        EXPECT_EQ(record_->added[0].identifier, alert.id.toString());
        EXPECT_EQ(record_->added[0].body, "SSN found");
    }
    EXPECT_FALSE(loggedOffMainThread());
}

TEST_F(SystemNotificationManagerTest, DestroyingTheManagerFinishesQueuedWorkAndDropsItsAnswers) {
    start({true, std::nullopt, std::nullopt});
    authorize();
    manager_->showAlert(alertOf(AlertSeverity::critical, ThreatType::maliciousURL, "m"));
    manager_.reset();
    mainLoop_.drain();  // the result posted for the gone manager must not run

    EXPECT_TRUE(log_.lines().empty());
    std::lock_guard lock(record_->mutex);
    EXPECT_EQ(record_->added.size(), 1u);
}

}  // namespace
}  // namespace morvalen
