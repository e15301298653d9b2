#include "cli/HeadlessRun.h"

#include <unistd.h>

#include <iostream>
#include <optional>

#include "cli/SignalWaiter.h"
#include "certificates/InterceptionProviders.h"
#include "cli/LineReader.h"
#include "cli/TerminalBreakpoints.h"
#include "cli/TransactionLine.h"
#include "platform/CredentialStore.h"
#include "platform/Logger.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "session/SessionManager.h"
#include "storage/DataFolder.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"

namespace morvalen::cli {

int runHeadless(const HeadlessOptions& options) {
    RunLoop mainLoop;
    // Before any other thread starts, so that only the waiter receives the stop signals.
    SignalWaiter signals([&mainLoop](int) { mainLoop.stop(); });

    SettingsStore settings(SettingsStore::defaultPath());
    CredentialStore credentials;
    PersistenceManager persistence(DataFolder::path(), settings, credentials);
    DatabaseManager database(DataFolder::transactionsDatabase(), mainLoop);

    SessionManager::Options sessionOptions;
    sessionOptions.proxyPort = options.port;
    // Nothing shows the session's list here; the history file needs the last 1000 only.
    sessionOptions.maxTransactionsInMemory = PersistenceManager::maxHistoryItems;
    sessionOptions.tlsContextProvider = sharedAuthorityTlsProvider();
    sessionOptions.rootCertificateProvider = rootCertificateFileProvider(DataFolder::path());
    SessionManager session(mainLoop, database, persistence, sessionOptions);
    session.listenOnAllInterfaces.set(options.listenOnAllInterfaces);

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

    session.toggleProxy();
    mainLoop.run();

    // Stop accepting, publish what is pending, let queued inserts finish, write the history.
    if (session.isProxyRunning.get()) session.toggleProxy();
    session.waitForProxyControl();
    mainLoop.drain();
    session.saveNow();
    database.waitUntilIdle();
    mainLoop.drain();
    return exitStatus;
}

}  // namespace morvalen::cli
