#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/MainQueue.h"
#include "platform/Signal.h"
#include "proxy/CaptureHooks.h"
#include "proxy/ProxyServer.h"
#include "proxy/Transaction.h"
#include "security/SecurityModels.h"
#include "session/ModifiedRequest.h"
#include "session/PausedRequest.h"

namespace morvalen {

class DatabaseManager;
class PersistenceManager;

// The one owner of a capture session's live state. Observable properties change on the main
// thread only and announce every assignment; capture threads reach the session only through
// addTransaction (a short lock) and the capture hooks (atomics and posts to the main queue).
class SessionManager {
public:
    struct Options {
        std::uint16_t proxyPort = ProxyServer::defaultPort;
        std::size_t eventLoopThreads = 0;  // 0: one per core
        // Most transactions kept in `transactions`; 0 keeps all (the window lists the session).
        // A headless run keeps only what the history file needs: everything is in the database.
        std::size_t maxTransactionsInMemory = 0;
        // Leaf certificates for intercepted tunnels and the root served to devices.
        TlsContextProvider tlsContextProvider;
        RootCertificateProvider rootCertificateProvider;
    };

    SessionManager(MainQueue& mainQueue, DatabaseManager& database, PersistenceManager& persistence,
                   Options options);
    SessionManager(MainQueue& mainQueue, DatabaseManager& database, PersistenceManager& persistence)
        : SessionManager(mainQueue, database, persistence, Options{}) {}
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // MARK: observable state (main thread)
    Observable<std::vector<Transaction>> transactions;
    Observable<std::optional<Transaction>> selectedTransaction;
    Observable<bool> isProxyRunning{false};
    Observable<std::vector<PausedRequest>> pausedRequests;
    Observable<bool> breakpointsEnabled{false};
    Observable<bool> breakOnRequests{true};
    Observable<bool> breakOnResponses{false};
    Observable<std::string> interceptFilter;
    Observable<bool> listenOnAllInterfaces{false};
    Observable<std::vector<SecurityAlert>> securityAlerts;
    Observable<bool> securityFiltersEnabled{false};
    Observable<SecurityAction> securityFilterAction{SecurityAction::alert};
    Observable<WebhookConfig> webhookConfig;
    Observable<bool> verboseLogging{false};

    // Each published batch, in arrival order (the headless printer follows it).
    Signal<const std::vector<Transaction>&> transactionsPublished;
    // Every start failure, with the text printed for it.
    Signal<const std::string&> proxyStartFailed;

    // Starts the proxy when it is stopped, stops it when it runs. Returns at once; the work runs
    // on a serial background queue, so toggles that arrive while one is in progress are queued
    // and each acts on the state the previous one left.
    void toggleProxy();
    // Blocks until every toggle queued so far has finished (their main-thread steps may still be
    // waiting on the main queue). For shutdown and tests.
    void waitForProxyControl();
    // The bound port while running (useful when an ephemeral port was asked for).
    std::uint16_t proxyPort() const { return boundPort_.load(); }

    // Thread-safe intake of one captured or replayed transaction.
    void addTransaction(Transaction transaction);
    // Publishes the pending batch now (the 0.1-second timer calls it too).
    void flushPendingTransactions();
    void clearSession();
    // Publishes what is pending and writes the history file (shutdown).
    void saveNow();

    // MARK: breakpoints
    // Registers a paused item; called from capture threads, returns at once. The callback runs at
    // most once, on the main thread, when the item is continued or dropped.
    void interceptRequest(std::string method, std::string url, HeaderMap headers, std::string body,
                          CaptureHooks::InterceptCallback callback);
    void interceptResponse(std::string method, std::string url, int statusCode, HeaderMap headers,
                           std::string body, CaptureHooks::InterceptCallback callback);
    // Resume an item (from any thread; the work happens on the main queue). Resuming an item that
    // is no longer paused does nothing.
    void continueRequest(const PausedRequest& paused, ModifiedRequest modified);
    void dropRequest(const PausedRequest& paused);

    // Prints the message when verbose logging is on.
    void verboseLog(const std::string& message) const;

    // The hooks the capture engine reads; they outlive the session safely.
    std::shared_ptr<CaptureHooks> captureHooks() const;

private:
    class Hooks;

    void registerPaused(PausedRequest paused, CaptureHooks::InterceptCallback callback);
    void resume(const Uuid& id, ModifiedRequest answer);
    void startProxy();
    void stopProxy();
    void connectChangeHandlers();

    MainQueue& mainQueue_;
    DatabaseManager& database_;
    PersistenceManager& persistence_;
    Options options_;
    std::shared_ptr<Hooks> hooks_;
    // Alive while the session is; timers and posted blocks hold it weakly.
    std::shared_ptr<SessionManager*> alive_;

    std::mutex transactionsLock_;  // guards pendingTransactions_ only
    std::vector<Transaction> pendingTransactions_;

    std::map<Uuid, CaptureHooks::InterceptCallback> requestCallbacks_;  // main thread only
    std::unique_ptr<ProxyServer> proxyServer_;  // touched on proxyControl_ only
    std::atomic<std::uint16_t> boundPort_{0};
    // The control queue reads the flag as a whole value; it changes on the main thread.
    std::atomic<bool> listenOnAllInterfacesSnapshot_{false};
    std::unique_ptr<TimerHandle> saveTimer_;
    std::unique_ptr<TimerHandle> uiUpdateTimer_;
    std::vector<SignalConnection> changeHandlers_;
    DispatchQueue proxyControl_{"com.morvalen.proxycontrol"};
};

}  // namespace morvalen
