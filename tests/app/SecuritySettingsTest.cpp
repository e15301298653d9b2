// The security settings page on the real core: what it changes reaches the running monitor, and
// the two secrets go to the Secret Service and never into settings.json.
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AsyncCurl.h"
#include "DesktopFixture.h"

namespace morvalen::test {
namespace {

constexpr const char* awsKey = "AKIAQWERTYUIOPASDFGH";

class SecuritySettingsTest : public DesktopFixture {
protected:
    app::SecuritySettingsPage& page() {
        window().showSettings();
        window().settingsDialog().selectTab(app::SettingsDialog::security);
        return window().settingsDialog().securityPage();
    }

    std::string leakStatus() {
        const auto result = runCurl({"-x", proxyAddress(), "-o", "/dev/null", "-w", "%{http_code}", "-H",
                                     std::string("X-Deploy-Key: ") + awsKey, origin.url("/deploy")});
        return result.out;
    }

    std::string settingsFileText() {
        core->settings().waitUntilWritten();
        std::ifstream file(folder.path() / "settings.json");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

TEST_F(SecuritySettingsTest, TheSwitchAndTheActionTakeEffectOnTheNextRequest) {
    openDesktop();
    startProxy();
    window().actions().settings->trigger();
    ASSERT_TRUE(window().settingsDialog().isVisible()) << "the toolbar's Settings opens the page";
    app::SecuritySettingsPage& settings = page();
    EXPECT_FALSE(settings.blockChoice().isEnabled()) << "no action to choose while filters are off";
    EXPECT_EQ(leakStatus(), "200");

    settings.filtersSwitch().click();
    ASSERT_TRUE(waitUntil([&] { return session().securityFiltersEnabled.get(); }));
    EXPECT_TRUE(settings.blockChoice().isEnabled());
    settings.blockChoice().click();
    EXPECT_EQ(settings.actionExplanation().text(), "✋ Block Request: Prevent flagged requests");
    EXPECT_EQ(leakStatus(), "403");

    settings.alertOnlyChoice().click();
    EXPECT_EQ(leakStatus(), "200");
    ASSERT_TRUE(waitUntil([&] { return session().securityAlerts.get().size() >= 2; }));
    EXPECT_TRUE(settings.statisticsLabel().text().contains(
        QString("Total Alerts: <b>%1</b>").arg(session().securityAlerts.get().size())));

    settings.filtersSwitch().click();
    ASSERT_TRUE(waitUntil([&] { return !session().securityFiltersEnabled.get(); }));
    EXPECT_EQ(leakStatus(), "200");
    const std::string stored = settingsFileText();
    EXPECT_NE(stored.find("\"security.filtersEnabled\": false"), std::string::npos) << stored;
}

TEST_F(SecuritySettingsTest, TheWhitelistListsWhatTheFilterKeeps) {
    openDesktop();
    app::SecuritySettingsPage& settings = page();
    EXPECT_FALSE(settings.whitelistAddButton().isEnabled());
    settings.whitelistField().setText("  Internal.Example.COM \n");
    settings.whitelistAddButton().click();
    settings.whitelistField().setText("   ");
    settings.whitelistAddButton().click();  // spaces only: nothing
    settings.whitelistField().setText("other.test");
    settings.whitelistAddButton().click();
    EXPECT_EQ(settings.whitelistedDomains(), (std::vector<std::string>{"internal.example.com", "other.test"}));
    EXPECT_EQ(core->securityFilter().whitelistedDomains(),
              (std::vector<std::string>{"internal.example.com", "other.test"}));

    settings.removeWhitelistedDomain("other.test");
    EXPECT_EQ(core->securityFilter().whitelistedDomains(), std::vector<std::string>{"internal.example.com"});
    // What the page shows when it appears again comes from the database.
    core->database().waitUntilIdle();
    settings.reload();
    core->database().waitUntilIdle();
    ASSERT_TRUE(waitUntil([&] { return settings.whitelistedDomains().size() == 1; }));
    EXPECT_EQ(settings.whitelistedDomains(), std::vector<std::string>{"internal.example.com"});
}

TEST_F(SecuritySettingsTest, WebhookSettingsReachTheSessionAndAreHiddenButKeptWhenSwitchedOff) {
    openDesktop();
    app::SecuritySettingsPage& settings = page();
    EXPECT_FALSE(settings.webhookUrlField().isVisible());
    settings.webhookSwitch().click();
    EXPECT_TRUE(settings.webhookUrlField().isVisible());
    settings.webhookUrlField().setText("https://hooks.test/alerts");
    Q_EMIT settings.webhookUrlField().editingFinished();
    settings.webhookSeverity(AlertSeverity::high).click();  // off
    settings.webhookSeverity(AlertSeverity::low).click();   // on
    settings.webhookSwitch().click();
    const WebhookConfig& config = session().webhookConfig.get();
    EXPECT_FALSE(config.enabled);
    EXPECT_EQ(config.url, "https://hooks.test/alerts");
    EXPECT_EQ(config.severityFilter, (std::vector<AlertSeverity>{AlertSeverity::critical, AlertSeverity::low}));
    EXPECT_FALSE(settings.webhookUrlField().isVisible());
    EXPECT_EQ(settings.webhookUrlField().text(), "https://hooks.test/alerts");
}

// Without a Secret Service the two secrets go to a private file of their own beside the
// settings, and the page says so.
TEST_F(SecuritySettingsTest, WithoutASecretServiceThePageSaysWhichFileKeepsTheSecrets) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // read when GLib first connects
    openDesktop();
    app::SecuritySettingsPage& settings = page();
    ASSERT_TRUE(waitUntil([&] { return settings.safeBrowsingKeyField().isEnabled(); }));
    if (core->credentials().place() == CredentialStore::Place::secretService) {
        GTEST_SKIP() << "this process reached a Secret Service before the bus was disabled";
    }
    const auto file = folder.path() / "credentials.json";
    const QString expected = QString::fromStdString("No Secret Service answered: kept in " + file.string() +
                                                    " (readable by you only), never in the settings file.");
    EXPECT_EQ(settings.keyPlaceLabel().text(), expected);
    EXPECT_EQ(settings.tokenPlaceLabel().text(), expected);

    const std::string key = "AIzaSyTestKey-kept-in-a-file-0123456789";
    settings.safeBrowsingKeyField().setText(QString::fromStdString(key));
    Q_EMIT settings.safeBrowsingKeyField().editingFinished();
    core->credentials().waitUntilIdle();
    std::ifstream stored(file);
    std::stringstream text;
    text << stored.rdbuf();
    EXPECT_NE(text.str().find(key), std::string::npos) << text.str();
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(settingsFileText().find(key), std::string::npos);
}

// With a real Secret Service (tests/platform/run_with_keyring.sh): the key and the token are kept
// there, shown masked, and never written to the settings file.
class SecuritySettingsWithKeyringTest : public SecuritySettingsTest {};

TEST_F(SecuritySettingsWithKeyringTest, TheKeyAndTheTokenAreKeptInTheSecretServiceOnly) {
    if (std::getenv("MORVALEN_TEST_KEYRING") == nullptr) GTEST_SKIP() << "no Secret Service to keep them";
    const std::string key = "AIzaSyTestKey-kept-secret-0123456789";
    const std::string token = "token-kept-secret-9876543210";
    openDesktop();
    app::SecuritySettingsPage& settings = page();
    ASSERT_TRUE(waitUntil([&] { return settings.safeBrowsingKeyField().isEnabled(); }));
    EXPECT_EQ(settings.safeBrowsingKeyField().echoMode(), QLineEdit::Password);
    EXPECT_EQ(settings.keyPlaceLabel().text(),
              "Kept in the Secret Service (your desktop's keyring), never in the settings file.");
    settings.safeBrowsingKeyField().setText(QString::fromStdString(key));
    Q_EMIT settings.safeBrowsingKeyField().editingFinished();
    EXPECT_EQ(core->threatFeeds().safeBrowsingAPIKey(), key) << "in effect at once";
    settings.webhookSwitch().click();
    EXPECT_EQ(settings.webhookTokenField().echoMode(), QLineEdit::Password);
    settings.webhookTokenField().setText(QString::fromStdString(token));
    Q_EMIT settings.webhookTokenField().editingFinished();
    EXPECT_EQ(session().webhookConfig.get().authToken, token);

    core->credentials().waitUntilIdle();
    const std::string stored = settingsFileText();
    EXPECT_EQ(stored.find(key), std::string::npos) << stored;
    EXPECT_EQ(stored.find(token), std::string::npos) << stored;
    EXPECT_NE(stored.find("security.webhookConfig"), std::string::npos);

    restart();
    EXPECT_EQ(core->persistence().loadSafeBrowsingAPIKeyBlocking(), key);
    app::SecuritySettingsPage& again = page();
    ASSERT_TRUE(waitUntil([&] { return again.safeBrowsingKeyField().isEnabled(); }));
    EXPECT_EQ(again.safeBrowsingKeyField().text().toStdString(), key);
    ASSERT_TRUE(waitUntil([&] { return session().webhookConfig.get().authToken == token; }));
    EXPECT_EQ(again.webhookTokenField().text().toStdString(), token);
}

}  // namespace
}  // namespace morvalen::test
