#include "cli/HeadlessRun.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "certificates/InterceptionProviders.h"
#include "cli/AlertLine.h"
#include "cli/DescriptorLimit.h"
#include "cli/LineReader.h"
#include "cli/SignalWaiter.h"
#include "cli/TerminalBreakpoints.h"
#include "cli/TransactionLine.h"
#include "platform/CredentialStore.h"
#include "platform/DesktopNotifications.h"
#include "platform/Logger.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "security/SecurityFilterManager.h"
#include "security/SystemNotificationManager.h"
#include "security/ThreatFeedManager.h"
#include "security/WebhookManager.h"
#include "session/SessionManager.h"
#include "storage/DataFolder.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"
#include "storage/RecordingLock.h"

namespace morvalen::cli {

namespace {

// From the first stop signal to the end of the process, whatever is still pending.
constexpr std::chrono::milliseconds kStopGrace{4000};

// A credential handed over for this run only; never stored.
std::optional<std::string> environmentCredential(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The saved security settings, with the command line's mode and the environment's token laid
// over them.
SecurityState securityForRun(PersistenceManager& persistence, const HeadlessOptions& options) {
    SecurityState state = persistence.loadSecurityState(SecurityState{});
    if (auto token = environmentCredential("MORVALEN_WEBHOOK_TOKEN")) {
        state.webhookConfig.authToken = std::move(token);
    }
    if (options.security) {
        state.filtersEnabled = *options.security != SecurityMode::off;
        if (*options.security == SecurityMode::block) state.filterAction = SecurityAction::block;
        if (*options.security == SecurityMode::alert) state.filterAction = SecurityAction::alert;
    }
    return state;
}

}  // namespace

int runHeadless(const HeadlessOptions& options) {
    RunLoop mainLoop;
    // Before any other thread starts, so that only the waiter receives the stop signals.
    SignalWaiter signals([&mainLoop](int) { mainLoop.stop(); }, kStopGrace);
    if (const std::string failure = raiseDescriptorLimit(); !failure.empty()) {
        printErrorLine("Cannot raise the open-file limit: " + failure);
    }

    std::string refusal;
    const auto recordingLock = RecordingLock::acquire(DataFolder::path(), refusal);
    if (!recordingLock) {
        printErrorLine(refusal);
        return 1;
    }
    DatabaseManager database(DataFolder::transactionsDatabase(), mainLoop);
    if (const auto& failure = database.startupError()) {
        // Every insert would fail: better no proxy than one that records nothing.
        printErrorLine("Cannot record into " + database.databaseFile().string() + ": " + *failure +
                       ". The file is left as it is; move it away to start a new database.");
        return 1;
    }
    SettingsStore settings(SettingsStore::defaultPath());
    CredentialStore credentials;
    PersistenceManager persistence(DataFolder::path(), settings, credentials);
    const SecurityState security = securityForRun(persistence, options);

    // The session comes later but prints these components' verbose lines; their threads may
    // still log while the run winds down, after the session has gone.
    std::atomic<const SessionManager*> sessionForLog{nullptr};
    auto verboseLog = [&sessionForLog](const std::string& line) {
        if (const SessionManager* session = sessionForLog.load()) session->verboseLog(line);
    };
    WebhookManager webhook;
    SystemNotificationManager notifications(
        mainLoop, makeFreedesktopNotificationCenter("Morvalen Proxy"), verboseLog);

    SessionManager::Options sessionOptions;
    // Settings given for this run (command line, environment) are not written back.
    sessionOptions.persistSettingChanges = false;
    sessionOptions.webhook = &webhook;
    sessionOptions.notifications = &notifications;
    sessionOptions.proxyPort = options.port;
    // Nothing shows the session's list here; the history file needs the last 1000 only.
    sessionOptions.maxTransactionsInMemory = PersistenceManager::maxHistoryItems;
    sessionOptions.tlsContextProvider = sharedAuthorityTlsProvider();
    sessionOptions.rootCertificateProvider = rootCertificateFileProvider(DataFolder::path());
    SessionManager session(mainLoop, database, persistence, sessionOptions);
    sessionForLog = &session;
    session.listenOnAllInterfaces.set(options.listenOnAllInterfaces);
    if (options.verbose) session.verboseLogging.set(true);
    session.securityFilterAction.set(security.filterAction);
    session.webhookConfig.set(security.webhookConfig);
    session.securityFiltersEnabled.set(security.filtersEnabled);

    ThreatFeedManager threatFeeds(mainLoop, ThreatFeedServers::fromSettings(settings), verboseLog);
    SecurityFilterManager securityFilter(mainLoop, session, database, threatFeeds);
    if (security.filtersEnabled) {
        auto key = environmentCredential("MORVALEN_SAFE_BROWSING_API_KEY");
        threatFeeds.setSafeBrowsingAPIKey(key ? key : persistence.loadSafeBrowsingAPIKey());
        notifications.requestAuthorization();
    }
    // Feeds are downloaded only for a run that checks requests.
    securityFilter.initialize(security.filtersEnabled);
    const auto alertPrinter = session.securityAlertHandled.connect(
        [](const SecurityAlert& alert) { printLine(alertLine(alert)); });

    // Breakpoints pause only when asked for on the command line: with no one to answer, a
    // stored switch would leave clients waiting forever.
    const bool breaking = options.breakOnRequests || options.breakOnResponses;
    session.breakOnRequests.set(options.breakOnRequests);
    session.breakOnResponses.set(options.breakOnResponses);
    session.interceptFilter.set(options.interceptFilter);
    session.breakpointsEnabled.set(breaking);
    std::optional<TerminalBreakpoints> prompter;
    std::optional<LineReader> input;
    if (breaking) {
        prompter.emplace(session);
        input.emplace(
            STDIN_FILENO,
            [&mainLoop, &prompter](std::string line) {
                mainLoop.post([&prompter, line = std::move(line)] { prompter->onLine(line); });
            },
            [&mainLoop, &prompter] { mainLoop.post([&prompter] { prompter->onInputEnded(); }); });
    }

    int exitStatus = 0;
    const auto printer = session.transactionsPublished.connect(
        [](const std::vector<Transaction>& batch) {
            for (const Transaction& transaction : batch) printLine(transactionLine(transaction));
        });
    const auto startFailure = session.proxyStartFailed.connect([&](const std::string&) {
        exitStatus = 1;
        mainLoop.stop();
    });

    if (options.listenOnAllInterfaces) {
        printErrorLine("Warning: listening on all interfaces: every machine on the network can now "
                       "use this proxy and see what passes through it.");
    }
    session.toggleProxy();
    mainLoop.run();

    // Stop accepting, publish what is pending, let queued inserts finish, write the history.
    if (session.isProxyRunning.get()) session.toggleProxy();
    session.waitForProxyControl();
    securityFilter.waitUntilIdle();
    mainLoop.drain();
    session.saveNow();
    database.waitUntilIdle();
    mainLoop.drain();
    webhook.waitUntilIdle();
    notifications.waitUntilIdle();
    sessionForLog.store(nullptr);
    return exitStatus;
}

}  // namespace morvalen::cli
