#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "certificates/CertificateManager.h"
#include "platform/CredentialStore.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/SettingsStore.h"
#include "rules/RulesFile.h"
#include "security/SecurityFilterManager.h"
#include "security/SystemNotificationManager.h"
#include "security/ThreatFeedManager.h"
#include "security/WebhookManager.h"
#include "session/ReplayRunner.h"
#include "session/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"
#include "storage/RecordingLock.h"
#include "storage/TrafficRetention.h"

namespace morvalen {

// What a program that records traffic decides about its core.
struct CoreOptions {
    std::filesystem::path dataFolder;    // the root, the traffic database and the history
    std::filesystem::path settingsFile;  // the program's settings
    std::string applicationName = "Morvalen Proxy";  // as desktop notifications name it
    SessionManager::Options session;     // port, list bound, whether setting changes are saved
    // Where the core's log lines go while it exists: the terminal when empty.
    std::shared_ptr<LogSink> logSink;
    // For this run only, instead of the saved retention settings (headless --keep-days,
    // --keep-gb); never saved.
    std::optional<int> keepDays;
    std::optional<double> keepGigabytes;
};

// The composition root of a capture session: takes the data folder for this process, installs
// the log's sink, builds the managers in order, wires their seams, and takes them down in
// reverse with every queued piece of work finished. The session's `verboseLogging` switch is
// what turns the log's verbose lines on and off. The headless run and the desktop program are
// its users; neither wires a manager by hand. Built, used and shut down on the main queue's
// thread.
class Core {
public:
    // Nothing when the data folder is recorded into by another process or its database cannot be
    // used; `failure` then says why, in a line for the user.
    static std::unique_ptr<Core> open(MainQueue& mainQueue, CoreOptions options,
                                      std::string& failure);
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    MainQueue& mainQueue() { return mainQueue_; }
    // Where the root, the traffic database and the history are kept.
    const std::filesystem::path& dataFolder() const { return dataFolder_; }
    SessionManager& session() { return *session_; }
    // The certificate authority over the data folder: its root is loaded or made on opening.
    CertificateManager& certificates() { return *certificates_; }
    DatabaseManager& database() { return *database_; }
    PersistenceManager& persistence() { return *persistence_; }
    SettingsStore& settings() { return *settings_; }
    CredentialStore& credentials() { return *credentials_; }
    ThreatFeedManager& threatFeeds() { return *threatFeeds_; }
    SecurityFilterManager& securityFilter() { return *securityFilter_; }
    SystemNotificationManager& notifications() { return *notifications_; }
    WebhookManager& webhook() { return *webhook_; }
    ReplayRunner& replays() { return *replays_; }
    // Prunes old traffic at start and hourly; apply() a changed policy.
    TrafficRetention& retention() { return *retention_; }

    // Puts the security settings into effect: the session's switches, the Safe Browsing key and,
    // only while filters are on, the feed download and the question for notifications.
    void startSecurity(const SecurityState& state, std::optional<std::string> safeBrowsingKey);

    // Keeps the rules of `file` in force (the session's), looking at the file every second and
    // reloading it when it changes: `loaded` hears each set put in force, `refused` why a change
    // was not (the rules in force stay). A file not there yet puts no rules in force. Replaces an
    // earlier watch.
    void watchRules(std::filesystem::path file, RulesFileWatcher::Loaded loaded,
                    RulesFileWatcher::Refused refused);

    // Stops the proxy, publishes what is pending, lets queued inserts and notifications finish,
    // writes the history and waits for queued credential calls and settings writes. Reads still
    // running or queued on the database are abandoned; webhook posts get 1.5 s from the call,
    // and those still queued then are counted in one line. Runs the main queue's due tasks
    // meanwhile. Once; the destructor calls it when the user has not.
    void shutdown();

private:
    Core(MainQueue& mainQueue, std::shared_ptr<LogSink> logSink, RecordingLock lock);

    // First, so that it is the last to go: managers still log while they wind down.
    LogInstallation logging_;
    MainQueue& mainQueue_;
    RecordingLock recordingLock_;
    std::filesystem::path dataFolder_;
    // In construction order; destroyed in reverse.
    std::unique_ptr<DatabaseManager> database_;
    std::unique_ptr<TrafficRetention> retention_;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<PersistenceManager> persistence_;
    std::unique_ptr<WebhookManager> webhook_;
    // Shared with the session's TLS provider, which proxy threads may still hold briefly.
    std::shared_ptr<CertificateManager> certificates_;
    std::unique_ptr<SystemNotificationManager> notifications_;
    std::unique_ptr<SessionManager> session_;
    std::unique_ptr<ReplayRunner> replays_;
    std::unique_ptr<ThreatFeedManager> threatFeeds_;
    std::unique_ptr<SecurityFilterManager> securityFilter_;
    std::unique_ptr<RulesFileWatcher> rulesWatcher_;  // feeds session_
    SignalConnection verboseSwitch_;  // the session's switch, fed to logging_
    bool shutDown_ = false;
};

}  // namespace morvalen
