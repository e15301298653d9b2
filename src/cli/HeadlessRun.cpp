#include "cli/HeadlessRun.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <variant>

#include "cli/AlertLine.h"
#include "cli/DescriptorLimit.h"
#include "cli/LineReader.h"
#include "cli/OutputLine.h"
#include "cli/SignalWaiter.h"
#include "cli/TerminalBreakpoints.h"
#include "cli/TransactionLine.h"
#include "core/Core.h"
#include "platform/Log.h"
#include "platform/OwnListeningEndpoint.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "platform/TerminalLogSink.h"
#include "rules/RulesFile.h"
#include "session/SessionManager.h"
#include "platform/DataFolder.h"
#include "storage/PersistenceManager.h"

namespace morvalen::cli {

namespace {

constexpr Logger kLog{"HeadlessRun"};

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
    SecurityState state = persistence.loadSecurityStateBlocking(SecurityState{});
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
        kLog.aside("Cannot raise the open-file limit: " + failure);
    }

    // A rules file that is not valid stops the run before anything starts.
    if (!options.rulesFile.empty()) {
        const auto rules = loadRulesFile(options.rulesFile);
        if (const auto* error = std::get_if<RuleFileError>(&rules)) {
            kLog.aside("Rules file " + options.rulesFile + " is not valid: " + error->message);
            return 1;
        }
    }

    CoreOptions coreOptions;
    // Lines written before the core exists reach the terminal too: it is where the log goes while
    // no sink is installed.
    coreOptions.logSink = std::make_shared<TerminalLogSink>();
    coreOptions.dataFolder = DataFolder::path();
    coreOptions.settingsFile = SettingsStore::defaultPath();
    // Settings given for this run (command line, environment) are not written back.
    coreOptions.session.persistSettingChanges = false;
    coreOptions.session.proxyPort = options.port;
    coreOptions.session.attributeClients = options.attributeClients;
    // Nothing shows the session's list here; the history file needs the last 1000 only.
    coreOptions.session.maxTransactionsInMemory = PersistenceManager::maxHistoryItems;
    coreOptions.keepDays = options.keepDays;
    coreOptions.keepGigabytes = options.keepGigabytes;
    std::string failure;
    const auto core = Core::open(mainLoop, std::move(coreOptions), failure);
    if (!core) {
        kLog.aside(failure);
        return 1;
    }
    // A file of an earlier version is indexed for search while the proxy runs: a line per 10 %.
    core->database().setIndexProgressHandler(
        [reported = -1](const SearchIndexProgress& progress) mutable {
            const int tenth = progress.percent() / 10;
            if (tenth == reported) return;
            reported = tenth;
            kLog.aside(progress.complete()
                           ? std::string("Stored traffic indexed for search")
                           : "Indexing stored traffic for search: " +
                                 std::to_string(tenth * 10) + " % (" +
                                 std::to_string(progress.totalRows - progress.pendingRows) + " of " +
                                 std::to_string(progress.totalRows) + ")");
        });
    SessionManager& session = core->session();
    session.listenOnAllInterfaces.set(options.listenOnAllInterfaces);
    if (options.verbose) session.verboseLogging.set(true);
    const SecurityState security = securityForRun(core->persistence(), options);
    std::optional<std::string> safeBrowsingKey;
    if (security.filtersEnabled) {
        safeBrowsingKey = environmentCredential("MORVALEN_SAFE_BROWSING_API_KEY");
        // Start-up: nothing runs yet that the wait could hold up.
        if (!safeBrowsingKey) {
            safeBrowsingKey = core->persistence().loadSafeBrowsingAPIKeyBlocking();
        }
    }
    // The feeds' first download starts with the monitor, before the listener below: named as the
    // program's own now, the listener is never where that download goes through a proxy
    // variable that points at it.
    if (options.port != 0) {
        setOwnListeningEndpoint(
            ListeningEndpoint{options.listenOnAllInterfaces ? "0.0.0.0" : "127.0.0.1", options.port});
    }
    core->startSecurity(security, std::move(safeBrowsingKey));
    if (!options.rulesFile.empty()) {
        core->watchRules(
            options.rulesFile,
            [file = options.rulesFile](const std::shared_ptr<const RuleSet>& rules) {
                kLog.aside("Rules from " + file + ": " + std::to_string(rules->enabledCount()) + " of " +
                           std::to_string(rules->rules().size()) + " on");
            },
            [file = options.rulesFile](const RuleFileError& error) {
                kLog.aside("Rules file " + file + " not reloaded (the rules in force stay): " +
                           error.message);
            });
    }
    const auto alertPrinter = session.securityAlertHandled.connect(
        [](const SecurityAlert& alert) { printOutputLine(alertLine(alert)); });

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
            for (const Transaction& transaction : batch) {
                printOutputLine(transactionLine(transaction));
            }
        });
    const auto startFailure = session.proxyStartFailed.connect([&](const std::string&) {
        exitStatus = 1;
        mainLoop.stop();
    });

    if (options.listenOnAllInterfaces) {
        kLog.aside("Warning: listening on all interfaces: every machine on the network can now "
                   "use this proxy and see what passes through it.");
    }
    session.toggleProxy();
    mainLoop.run();

    core->shutdown();
    return exitStatus;
}

}  // namespace morvalen::cli
