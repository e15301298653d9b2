#include "core/Core.h"

#include <chrono>

#include "certificates/InterceptionProviders.h"
#include "platform/DesktopNotifications.h"
#include "platform/TerminalLogSink.h"
#include "session/SessionSecuritySeam.h"

namespace morvalen {

namespace {

// A database file deleted or renamed while recording is noticed within this (and before the next
// batch of inserts, whichever comes first).
constexpr std::chrono::seconds kDatabaseWatchInterval{10};
// Of the stop's time (4 s in a headless run), what queued webhook posts may still use: a webhook
// that hangs must not take all of it.
constexpr std::chrono::milliseconds kWebhookStopBudget{1500};

}  // namespace

std::unique_ptr<Core> Core::open(MainQueue& mainQueue, CoreOptions options, std::string& failure) {
    auto lock = RecordingLock::acquire(options.dataFolder, failure);
    if (!lock) return nullptr;
    std::shared_ptr<LogSink> logSink = std::move(options.logSink);
    if (!logSink) logSink = std::make_shared<TerminalLogSink>();
    std::unique_ptr<Core> core(new Core(mainQueue, std::move(logSink), std::move(*lock)));
    core->dataFolder_ = options.dataFolder;

    core->database_ =
        std::make_unique<DatabaseManager>(options.dataFolder / "transactions.db", mainQueue);
    if (const auto& startupError = core->database_->startupError()) {
        // Every insert would fail: better no proxy than one that records nothing.
        failure = "Cannot record into " + core->database_->databaseFile().string() + ": " +
                  *startupError + ".";
        core->shutDown_ = true;  // nothing runs yet
        return nullptr;
    }
    core->database_->watchFile(kDatabaseWatchInterval);
    core->settings_ = std::make_unique<SettingsStore>(options.settingsFile);
    core->credentials_ = std::make_unique<CredentialStore>(
        CredentialStore::Backend::secretService,
        CredentialStore::fallbackFileBeside(options.settingsFile));
    core->persistence_ =
        std::make_unique<PersistenceManager>(options.dataFolder, *core->settings_, *core->credentials_);
    RetentionPolicy retention = core->persistence_->loadRetentionPolicy();
    if (options.keepDays) retention.keepDays = *options.keepDays;
    if (options.keepGigabytes) retention.keepGigabytes = *options.keepGigabytes;
    core->retention_ = std::make_unique<TrafficRetention>(*core->database_, mainQueue);
    core->retention_->apply(retention);

    core->webhook_ = std::make_unique<WebhookManager>();
    core->notifications_ = std::make_unique<SystemNotificationManager>(
        mainQueue, makeFreedesktopNotificationCenter(options.applicationName));

    // The root exists from the start, so the setup pages and the proxy's /ca-cert.pem have it
    // before the first tunnel; intercepted tunnels use this very root. Loading takes about a
    // millisecond and the first generation about 30 ms (mostly the two files' flushes to disk),
    // once per data folder, so it is done here rather than on a worker.
    core->certificates_ = std::make_shared<CertificateManager>(options.dataFolder);

    SessionManager::Options sessionOptions = std::move(options.session);
    sessionOptions.webhook = core->webhook_.get();
    sessionOptions.notifications = core->notifications_.get();
    if (!sessionOptions.tlsContextProvider) {
        sessionOptions.tlsContextProvider = authorityTlsProvider(core->certificates_);
    }
    if (!sessionOptions.rootCertificateProvider) {
        sessionOptions.rootCertificateProvider = rootCertificateFileProvider(options.dataFolder);
    }
    core->session_ = std::make_unique<SessionManager>(mainQueue, *core->database_,
                                                      *core->persistence_, sessionOptions);
    Core& self = *core;
    self.logging_.setVerbose(self.session_->verboseLogging.get());
    self.verboseSwitch_ = self.session_->verboseLogging.changed().connect(
        [&self] { self.logging_.setVerbose(self.session_->verboseLogging.get()); });
    core->replays_ = std::make_unique<ReplayRunner>(
        [&session = *core->session_](Transaction transaction) { session.addTransaction(std::move(transaction)); });

    core->threatFeeds_ = std::make_unique<ThreatFeedManager>(
        mainQueue, ThreatFeedServers::fromSettings(*core->settings_));
    core->securityFilter_ = std::make_unique<SecurityFilterManager>(
        mainQueue, std::make_unique<SessionSecuritySeam>(*core->session_), *core->database_,
        *core->threatFeeds_);
    return core;
}

Core::Core(MainQueue& mainQueue, std::shared_ptr<LogSink> logSink, RecordingLock lock)
    : logging_(std::move(logSink)), mainQueue_(mainQueue), recordingLock_(std::move(lock)) {}

Core::~Core() {
    shutdown();
    // Reverse order of construction, the seams first.
    rulesWatcher_.reset();
    securityFilter_.reset();
    threatFeeds_.reset();
    verboseSwitch_.reset();
    session_.reset();
    notifications_.reset();
    webhook_.reset();
    certificates_.reset();
    persistence_.reset();
    credentials_.reset();
    settings_.reset();
    retention_.reset();
    database_.reset();
}

void Core::startSecurity(const SecurityState& state, std::optional<std::string> safeBrowsingKey) {
    session_->securityFilterAction.set(state.filterAction);
    session_->webhookConfig.set(state.webhookConfig);
    session_->securityFiltersEnabled.set(state.filtersEnabled);
    if (state.filtersEnabled) {
        threatFeeds_->setSafeBrowsingAPIKey(std::move(safeBrowsingKey));
        notifications_->requestAuthorization();
    }
    // Feeds are downloaded only while requests are checked.
    securityFilter_->initialize(state.filtersEnabled);
}

void Core::watchRules(std::filesystem::path file, RulesFileWatcher::Loaded loaded,
                      RulesFileWatcher::Refused refused) {
    rulesWatcher_.reset();
    rulesWatcher_ = std::make_unique<RulesFileWatcher>(
        mainQueue_, std::move(file), std::chrono::seconds(1),
        [this, loaded = std::move(loaded)](std::shared_ptr<const RuleSet> rules) {
            session_->rules().replace(rules);
            if (loaded) loaded(std::move(rules));
        },
        std::move(refused));
}

void Core::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    const auto webhookDeadline = std::chrono::steady_clock::now() + kWebhookStopBudget;
    // A search or the listing of stored alerts may take seconds over a large database; what
    // is stored matters now, not what is read. Pruning and indexing resume at the next start.
    database_->abandonReads();
    retention_->stop();
    // Stop accepting, publish what is pending, let queued inserts finish, write the history
    // (the history writer and the database work at the same time).
    if (session_->isProxyRunning.get()) session_->toggleProxy();
    session_->waitForProxyControl();
    // Replays still waiting on their origin are cancelled (a slow origin must not hold the quit
    // and the recording lock); those already answered are recorded before the history is written.
    replays_.reset();
    securityFilter_->waitUntilIdle();
    mainQueue_.drain();
    session_->saveNow();
    database_->waitUntilIdle();
    mainQueue_.drain();
    // Posts have gone out meanwhile; what is still queued gets the rest of its budget.
    webhook_->stop(webhookDeadline);
    notifications_->waitUntilIdle();
    // Credential work may write settings, so it finishes first.
    credentials_->waitUntilIdle();
    settings_->waitUntilWritten();
}

}  // namespace morvalen
