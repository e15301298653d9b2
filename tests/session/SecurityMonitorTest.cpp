// The security filter of a real session: requests through the real proxy and curl, findings
// handed to the session, delivery to a recording notification centre and a loopback webhook.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/CredentialStore.h"
#include "platform/DesktopNotifications.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "security/SecurityFilterManager.h"
#include "security/SystemNotificationManager.h"
#include "security/ThreatFeedManager.h"
#include "security/WebhookManager.h"
#include "session/SessionManager.h"
#include "session/SessionSecuritySeam.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "storage/SqliteHandle.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

// A notification centre that grants at once and keeps what it was asked to show.
class RecordingNotificationCenter final : public DesktopNotificationCenter {
public:
    explicit RecordingNotificationCenter(std::shared_ptr<std::vector<DesktopNotification>> shown)
        : shown_(std::move(shown)) {}
    void requestAuthorization(
        std::function<void(bool, std::optional<std::string>)> answer) override {
        answer(true, std::nullopt);
    }
    std::optional<std::string> add(const DesktopNotification& notification) override {
        std::lock_guard lock(mutex_);
        shown_->push_back(notification);
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<std::vector<DesktopNotification>> shown_;
};

constexpr const char* awsKey = "AKIAQWERTYUIOPASDFGH";

class SecurityMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        notifications.requestAuthorization();
        notifications.waitUntilIdle();
        ASSERT_TRUE(loop.runUntil([&] { return notifications.notificationsEnabled(); }, 10s));

        SessionManager::Options options;
        options.proxyPort = 0;
        options.eventLoopThreads = 2;
        options.webhook = &webhook;
        options.notifications = &notifications;
        options.maxTransactionsInMemory = maxInMemory;
        session = std::make_unique<SessionManager>(loop, database, persistence, options);
        // Feeds are never downloaded here; Safe Browsing has no key.
        feeds = std::make_unique<ThreatFeedManager>(loop, ThreatFeedServers{});
        filter = std::make_unique<SecurityFilterManager>(
            loop, std::make_unique<SessionSecuritySeam>(*session), database, *feeds);
        filter->initialize(false);
        session->securityFiltersEnabled.set(true);
        session->toggleProxy();
        ASSERT_TRUE(loop.runUntil([&] { return session->isProxyRunning.get(); }, 10s));
    }
    void TearDown() override {
        session->toggleProxy();
        session->waitForProxyControl();
        filter.reset();
        feeds.reset();
        session.reset();
        webhook.waitUntilIdle();
    }

    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(session->proxyPort()); }

    // curl runs on its own thread while the main loop keeps serving the session.
    ProcessResult curl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-s", "-x", proxyUrl()});
        auto pending = std::async(std::launch::async, [arguments] { return runCurl(arguments); });
        loop.runUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }, 30s);
        return pending.get();
    }

    // Waits for the verdict of a direct check, serving the main loop meanwhile.
    SecurityCheckResult check(const std::string& url, const std::string& body = "") {
        auto answer = std::make_shared<std::promise<SecurityCheckResult>>();
        auto result = answer->get_future();
        filter->checkRequest(url, "POST", {{"Host", "x"}}, body, std::nullopt, nullptr,
                             [answer](SecurityCheckResult verdict) { answer->set_value(std::move(verdict)); });
        loop.runUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 10s);
        return result.get();
    }

    std::size_t maxInMemory = 0;  // set before SetUp by fixtures that bound the lists
    TempDir dir;
    RunLoop loop;
    SettingsStore settings{dir.path() / "settings.json"};
    CredentialStore credentials{CredentialStore::Backend::memoryOnly};
    PersistenceManager persistence{dir.path() / "data", settings, credentials};
    DatabaseManager database{dir.path() / "data" / "transactions.db", loop};
    std::shared_ptr<std::vector<DesktopNotification>> shown =
        std::make_shared<std::vector<DesktopNotification>>();
    // Failed posts are tried again at once, not after half a minute.
    WebhookManager webhook{HttpClientOptions{}, WebhookRetryPolicy{{1ms, 1ms}}};
    SystemNotificationManager notifications{loop,
                                            std::make_unique<RecordingNotificationCenter>(shown)};
    std::unique_ptr<SessionManager> session;
    std::unique_ptr<ThreatFeedManager> feeds;
    std::unique_ptr<SecurityFilterManager> filter;
};

TEST_F(SecurityMonitor, AlertModeForwardsAndListsEveryFindingNewestFirst) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "stored"); });
    TestOrigin receiver([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    session->webhookConfig.set(WebhookConfig{true, receiver.url("/hook"), "secret-token",
                                             {AlertSeverity::critical}});

    // The key sits in a header, the address at the very end of the body.
    const auto result = curl({"-H", std::string("X-Deploy-Key: ") + awsKey, "--data-binary",
                              "contact=ops@acme-corp.io", origin.url("/upload")});
    EXPECT_EQ(result.out, "stored");
    ASSERT_TRUE(origin.waitForRequests(1));
    ASSERT_TRUE(loop.runUntil([&] { return session->securityAlerts.get().size() >= 2; }, 10s));
    loop.drain();

    const auto& alerts = session->securityAlerts.get();
    ASSERT_EQ(alerts.size(), 2u);
    // Found in table order (the key first), listed newest first.
    EXPECT_EQ(alerts[0].message, "Email Address detected in traffic");
    EXPECT_EQ(alerts[1].message, "AWS Access Key detected in traffic");
    for (const SecurityAlert& alert : alerts) {
        EXPECT_EQ(alert.url, origin.url("/upload"));
        EXPECT_EQ(alert.method, "POST");
        ASSERT_TRUE(alert.transactionId);
    }
    // Each keeps the text around its finding, not the request.
    EXPECT_EQ(alerts[0].excerpt,
              (AlertExcerpt{AlertExcerpt::Part::requestBody, "contact=ops@acme-corp.io"}));
    ASSERT_TRUE(alerts[1].excerpt);
    EXPECT_EQ(alerts[1].excerpt->part, AlertExcerpt::Part::requestHeaders);
    EXPECT_NE(alerts[1].excerpt->text.find(std::string("X-Deploy-Key: ") + awsKey), std::string::npos);
    // The alerts name the exchange they were found in, recorded under that id.
    ASSERT_TRUE(loop.runUntil([&] { return !session->transactions.get().empty(); }, 10s));
    const Uuid recordedId = session->transactions.get().front()->id;
    EXPECT_EQ(*alerts[0].transactionId, recordedId);
    EXPECT_EQ(*alerts[1].transactionId, recordedId);
    // Its stored row is flagged, although the alerts were stored before the row existed.
    auto reader = SqliteConnection::open(dir.path() / "data" / "transactions.db");
    // A reader waits out the commits of the recording connection (a rollback journal).
    reader.setBusyTimeout(10s);
    const auto rowFlagged = [&] {
        auto statement = reader.prepare("SELECT has_security_alert FROM transactions WHERE id = '" +
                                        recordedId.toString() + "'");
        return statement.step() && statement.columnText(0) == "1";
    };
    EXPECT_TRUE(loop.runUntil(rowFlagged, 10s));

    // Only the critical finding is posted and shown; the medium one is listed and stored only.
    ASSERT_TRUE(receiver.waitForRequests(1));
    webhook.waitUntilIdle();
    const auto posted = receiver.requests();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_NE(posted[0].body.find("\"severity\": \"Critical\""), std::string::npos) << posted[0].body;
    EXPECT_EQ(posted[0].header("Authorization"), "Bearer secret-token");
    EXPECT_NE(posted[0].body.find("\"transaction_id\": \"" + recordedId.toString() + "\""),
              std::string::npos) << posted[0].body;
    const auto payload = nlohmann::json::parse(posted[0].body);
    EXPECT_EQ(payload["excerpt"]["part"], "Request Headers");
    EXPECT_EQ(payload["excerpt"]["text"], alerts[1].excerpt->text);
    notifications.waitUntilIdle();
    ASSERT_EQ(shown->size(), 1u);
    EXPECT_EQ(shown->front().identifier, alerts[1].id.toString());
    EXPECT_TRUE(shown->front().criticalSound);
}

TEST_F(SecurityMonitor, BlockModeAnswersTheBlockPageAndRecordsNothing) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "stored"); });
    session->securityFilterAction.set(SecurityAction::block);

    const auto blocked = curl({"-D", "-", "-H", std::string("X-Deploy-Key: ") + awsKey, origin.url("/x")});
    EXPECT_NE(blocked.out.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos) << blocked.out;
    EXPECT_NE(blocked.out.find("X-Blocked-By: Morvalen-Security\r\n"), std::string::npos);
    EXPECT_NE(blocked.out.find("<li><strong>[Critical]</strong> AWS Access Key detected in traffic"),
              std::string::npos);

    // A request without findings still goes through, whatever the action.
    EXPECT_EQ(curl({origin.url("/clean")}).out, "stored");
    // A recorded blocked exchange would have been handed over before the clean one.
    ASSERT_TRUE(loop.runUntil([&] { return !session->transactions.get().empty(); }, 10s));
    ASSERT_EQ(session->transactions.get().size(), 1u);
    EXPECT_EQ(session->transactions.get().front()->url, origin.url("/clean"));
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests().front().requestLine, "GET /clean HTTP/1.1");
}

TEST_F(SecurityMonitor, TheWhitelistCoversADomainAndItsSubDomainsOnly) {
    const std::string secret = std::string("key=") + awsKey;
    filter->addWhitelistDomain("example.com");
    filter->addWhitelistDomain(" Acme.io\n");  // trimmed and lower-cased, as hosts compare
    struct Case {
        std::string url;
        bool checked;
    };
    for (const Case& item : std::vector<Case>{
             {"https://example.com/a", false},
             {"https://api.eu.example.com/upload?x=1", false},
             {"https://example.com.evil.net/", true},   // begins with the entry's text only
             {"https://notexample.com/", true},         // ends with it, no dot before
             {"https://API.acme.io/", false},
             {"not a url", true}}) {
        const auto result = check(item.url, secret);
        EXPECT_EQ(!result.alerts.empty(), item.checked) << item.url;
    }
    filter->removeWhitelistDomain("example.com");
    EXPECT_FALSE(check("https://example.com/a", secret).alerts.empty());
}

TEST_F(SecurityMonitor, WhitelistingADomainClearsItsAlertsAndTheListIsKeptAfterARestart) {
    const std::string secret = std::string("key=") + awsKey;
    const std::vector<std::string> urls = {
        "https://api.acme.io/one", "https://ACME.io:8443/",
        "https://other.net/?next=acme.io",  // names the domain in its query only
        "https://notacme.io/", "https://acme.io.other.net/", "https://other.net/two"};
    for (const auto& url : urls) check(url, secret);
    ASSERT_TRUE(loop.runUntil([&] { return session->securityAlerts.get().size() == urls.size(); }, 10s));

    filter->addWhitelistDomain(" Acme.IO ");
    ASSERT_TRUE(loop.runUntil([&] { return session->securityAlerts.get().size() == 4; }, 10s));
    std::vector<std::string> kept;
    for (const auto& alert : session->securityAlerts.get()) kept.push_back(alert.url.value_or(""));
    EXPECT_EQ(kept, (std::vector<std::string>{"https://other.net/two", "https://acme.io.other.net/",
                                              "https://notacme.io/", "https://other.net/?next=acme.io"}));

    // A new manager loads the stored list.
    filter.reset();
    filter = std::make_unique<SecurityFilterManager>(
            loop, std::make_unique<SessionSecuritySeam>(*session), database, *feeds);
    filter->initialize(false);
    ASSERT_TRUE(loop.runUntil([&] { return !filter->whitelistedDomains().empty(); }, 10s));
    EXPECT_EQ(filter->whitelistedDomains(), std::vector<std::string>{"acme.io"});
    EXPECT_TRUE(check("https://acme.io/", secret).alerts.empty());
}

TEST_F(SecurityMonitor, AHundredIdenticalFindingsArePostedAndShownOnce) {
    TestOrigin receiver([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    session->webhookConfig.set(WebhookConfig{true, receiver.url("/hook"), std::nullopt,
                                             {AlertSeverity::critical, AlertSeverity::high}});
    const std::string secret = std::string("key=") + awsKey;
    for (int i = 0; i < 100; ++i) check("https://ci.acme.io/build/" + std::to_string(i), secret);
    // The same key sent to another host is another finding.
    check("https://other.net/", secret);
    ASSERT_TRUE(loop.runUntil([&] { return session->securityAlerts.get().size() == 101; }, 10s));
    loop.drain();

    webhook.waitUntilIdle();
    notifications.waitUntilIdle();
    const auto posted = receiver.requests();
    ASSERT_EQ(posted.size(), 2u);
    ASSERT_EQ(shown->size(), 2u);
    // The first of the hundred is the one delivered; every repeat is listed.
    const auto& alerts = session->securityAlerts.get();
    EXPECT_EQ(shown->at(0).identifier, alerts.back().id.toString());
    EXPECT_NE(posted[0].body.find(alerts.back().id.toString()), std::string::npos);
    EXPECT_EQ(alerts.back().url, "https://ci.acme.io/build/0");
}

TEST_F(SecurityMonitor, AFindingWhosePostFailedIsPostedAgainByItsNextRepeat) {
    std::atomic<int> posts{0};
    // Every try of the first post fails; the later ones are taken.
    TestOrigin receiver([&posts](const OriginRequest&) {
        return TestOrigin::text(++posts <= 3 ? 500 : 200, "");
    });
    session->webhookConfig.set(WebhookConfig{true, receiver.url("/hook"), std::nullopt,
                                             {AlertSeverity::critical, AlertSeverity::high}});
    const std::string secret = std::string("key=") + awsKey;
    // Each repeat is handled once the posts before it have ended and told the session.
    auto repeat = [&](std::size_t count) {
        check("https://ci.acme.io/build/" + std::to_string(count), secret);
        ASSERT_TRUE(loop.runUntil([&] { return session->securityAlerts.get().size() == count; }, 10s));
        webhook.waitUntilIdle();
        loop.drain();
    };
    repeat(1);
    EXPECT_EQ(receiver.requests().size(), 3u);
    repeat(2);  // not silenced by the failed post
    EXPECT_EQ(receiver.requests().size(), 4u);
    repeat(3);  // silenced by the one taken
    EXPECT_EQ(receiver.requests().size(), 4u);
}

// A session that keeps the last few items only, as a headless run keeps 1000.
class BoundedSecurityMonitor : public SecurityMonitor {
protected:
    void SetUp() override {
        maxInMemory = 5;
        SecurityMonitor::SetUp();
    }
};

TEST_F(BoundedSecurityMonitor, KeepsOnlyTheNewestAlertsInMemory) {
    for (int i = 0; i < 8; ++i) {
        check("https://h" + std::to_string(i) + ".test/", std::string("key=") + awsKey);
    }
    ASSERT_TRUE(loop.runUntil([&] {
        const auto& alerts = session->securityAlerts.get();
        return !alerts.empty() && alerts.front().url == "https://h7.test/";
    }, 10s));
    const auto& alerts = session->securityAlerts.get();
    ASSERT_EQ(alerts.size(), 5u);
    EXPECT_EQ(alerts.back().url, "https://h3.test/");
}

TEST_F(SecurityMonitor, BlockModeStopsEncodedSecrets) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "stored"); });
    session->securityFilterAction.set(SecurityAction::block);
    const std::vector<std::vector<std::string>> requests = {
        {origin.url("/signup?mail=alice%40acme-mail.com")},
        {"--data-urlencode", "key=-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA",
         origin.url("/keys")},
        {"-H", "Content-Type: application/json", "--data-binary",
         R"({"owner":"alice\u0040acme-mail.com"})", origin.url("/profile")},
    };
    for (const auto& arguments : requests) {
        std::vector<std::string> withHead = {"-D", "-"};
        withHead.insert(withHead.end(), arguments.begin(), arguments.end());
        const auto answer = curl(withHead);
        EXPECT_NE(answer.out.find("HTTP/1.1 403 Forbidden\r\n"), std::string::npos)
            << arguments.back() << "\n" << answer.out;
    }
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(SecurityMonitor, AlertMembersChangeOnlyTheAlertNamed) {
    check("https://a.net/", std::string("key=") + awsKey);
    ASSERT_TRUE(loop.runUntil([&] { return session->securityAlerts.get().size() == 1; }, 10s));
    const SecurityAlert alert = session->securityAlerts.get().front();

    session->acknowledgeAlert(SecurityAlert{});  // unknown id: nothing happens
    session->acknowledgeAlert(alert);
    testing::internal::CaptureStdout();
    session->markAlertAsFalsePositive(alert, true);
    session->markAlertAsFalsePositive(alert, false);
    session->markAlertAsFalsePositive(SecurityAlert{}, true);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "[SessionManager] Alert " + alert.id.toString() + " marked as false positive: true\n" +
                           "[SessionManager] Alert " + alert.id.toString() + " marked as false positive: false\n");
    EXPECT_TRUE(session->securityAlerts.get().front().acknowledged);
    EXPECT_FALSE(session->securityAlerts.get().front().markedAsFalsePositive);

    session->clearSecurityAlerts();
    EXPECT_TRUE(session->securityAlerts.get().empty());
}

}  // namespace
}  // namespace morvalen::test
