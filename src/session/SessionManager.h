#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/MainQueue.h"
#include "platform/Signal.h"
#include "proxy/CaptureHooks.h"
#include "proxy/ProxyServer.h"
#include "rules/RulesInForce.h"
#include "proxy/Transaction.h"
#include "proxy/TransactionSummary.h"
#include "security/AlertDeliveryThrottle.h"
#include "security/SecuritySessionSeam.h"
#include "proxy/SecurityModels.h"
#include "proxy/ModifiedRequest.h"
#include "session/HistoryWriter.h"
#include "session/ListChanges.h"
#include "session/PausedRequest.h"
#include "storage/DatabaseNotice.h"

namespace morvalen {

class DatabaseManager;
class PersistenceManager;
class SystemNotificationManager;
class WebhookManager;

// The one owner of a capture session's live state. Observable properties change on the main
// thread only (debug builds assert it) and announce every assignment; the three lists change
// only here, and each change of one is also described in a signal. Capture threads reach the
// session only through addTransaction (a short lock) and the capture hooks (atomics and posts to
// the main queue).
//
// The transaction list holds summary rows; whole exchanges are in the traffic database and are
// loaded when one is opened (loadTransaction). Those listed from the history file at start keep
// the ids they have in the database; the file's copies (bodies cut) stand in for the ones the
// database lacks.
class SessionManager {
public:
    struct Options {
        std::uint16_t proxyPort = ProxyServer::defaultPort;
        std::size_t eventLoopThreads = 0;  // 0: one per core
        // Most transactions kept in `transactions`, and most alerts in `securityAlerts` (the
        // newest); 0 keeps all (the window lists the session). A headless run keeps only what
        // the history file needs: everything is in the database.
        std::size_t maxTransactionsInMemory = 0;
        // Leaf certificates for intercepted tunnels and the root served to devices.
        TlsContextProvider tlsContextProvider;
        RootCertificateProvider rootCertificateProvider;
        // False keeps changes of the security settings and of verbose logging for this run only
        // (a headless run takes them from its command line and environment and must not write
        // them back).
        bool persistSettingChanges = true;
        // Each record names the program that sent it (the process owning a loopback client's
        // socket, else the client's address).
        bool attributeClients = true;
        // Alert delivery; either may be absent (nothing is posted or shown then).
        WebhookManager* webhook = nullptr;
        SystemNotificationManager* notifications = nullptr;
    };

    // The security check run before a request is forwarded (see CaptureHooks::checkRequest).
    using SecurityCheck = SecuritySessionSeam::Check;

    SessionManager(MainQueue& mainQueue, DatabaseManager& database, PersistenceManager& persistence,
                   Options options);
    SessionManager(MainQueue& mainQueue, DatabaseManager& database, PersistenceManager& persistence)
        : SessionManager(mainQueue, database, persistence, Options{}) {}
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    // MARK: observable state (main thread)
    // Oldest first; follow transactionsChanged.
    OwnedObservable<std::vector<TransactionRow>, SessionManager> transactions;
    Observable<std::optional<Transaction>> selectedTransaction;
    Observable<bool> isProxyRunning{false};
    // In the order they paused; follow pausedRequestsChanged.
    OwnedObservable<std::vector<PausedRequest>, SessionManager> pausedRequests;
    Observable<bool> breakpointsEnabled{false};
    Observable<bool> breakOnRequests{true};
    Observable<bool> breakOnResponses{false};
    Observable<std::string> interceptFilter;
    Observable<bool> listenOnAllInterfaces{false};
    // Newest first; the stored alerts are listed at start. Follow securityAlertsChanged.
    OwnedObservable<std::vector<SecurityAlert>, SessionManager> securityAlerts;
    Observable<bool> securityFiltersEnabled{false};
    Observable<SecurityAction> securityFilterAction{SecurityAction::alert};
    Observable<WebhookConfig> webhookConfig;
    Observable<bool> verboseLogging{false};  // the user's switch; Core feeds it to the log
    // The traffic database's latest notice (a damaged file kept aside at start, the file lost
    // while recording, stores failing or working again), for the window's status; nothing until
    // one comes.
    OwnedObservable<std::optional<DatabaseNotice>, SessionManager> databaseNotice;

    // The WebSocket messages read since the last batch, in arrival order (a Messages view
    // follows these); published with the transactions, before them.
    Signal<const std::vector<WebSocketMessage>&> webSocketMessagesPublished;
    // Each published batch, whole, in arrival order (the headless printer follows it).
    Signal<const std::vector<Transaction>&> transactionsPublished;
    // After every change of a list, what changed (a list view follows these).
    Signal<const TransactionListChange&> transactionsChanged;
    Signal<const PausedRequestListChange&> pausedRequestsChanged;
    Signal<const AlertListChange&> securityAlertsChanged;
    // Each alert as it is handled, in handling order (the headless printer follows it).
    Signal<const SecurityAlert&> securityAlertHandled;
    // Every start failure, with the text printed for it.
    Signal<const std::string&> proxyStartFailed;

    // Starts the proxy when it is stopped, stops it when it runs. Returns at once; the work runs
    // on a serial background queue, so toggles that arrive while one is in progress are queued
    // and each acts on the state the previous one left.
    void toggleProxy();
    // Blocks until every toggle queued so far has finished (their main-thread steps may still be
    // waiting on the main queue). For shutdown and tests.
    void waitForProxyControl();
    // The port the proxy is asked to listen on (0: any free port).
    std::uint16_t configuredPort() const { return options_.proxyPort; }
    // The bound port while running (useful when an ephemeral port was asked for).
    std::uint16_t proxyPort() const { return boundPort_.load(); }

    // Thread-safe intake of one captured or replayed transaction.
    void addTransaction(Transaction transaction);
    // Thread-safe intake of WebSocket messages, published with the next batch.
    void addWebSocketMessages(std::vector<WebSocketMessage> messages);
    // The stored messages of a WebSocket exchange, in order. Main thread; the completion runs
    // there later.
    void loadWebSocketMessages(const Uuid& id,
                               std::function<void(std::vector<WebSocketMessage>)> completion);
    // Publishes the pending batch now (the 0.1-second timer calls it too).
    void flushPendingTransactions();
    void clearSession();
    // Removes one exchange from the list, the history and the traffic database (so a search
    // does not bring it back). An id that is not listed is still deleted from the database.
    void removeTransaction(const Uuid& id);
    // The whole exchange of a listed transaction, from memory or the traffic database, or
    // nothing when it is in neither. Main thread; the completion runs there later.
    void loadTransaction(const Uuid& id, std::function<void(std::optional<Transaction>)> completion);
    // Every listed transaction whole, in list order (a session export); those in neither place
    // are left out. Main thread; the completion runs there later.
    void loadListedTransactions(std::function<void(std::vector<Transaction>)> completion);
    // Publishes what is pending and writes the history file when it changed, and waits until
    // it is written (shutdown, tests).
    void saveNow();

    // MARK: breakpoints
    // Registers a paused item; called from capture threads, returns at once. The callback runs at
    // most once, on the main thread, when the item is continued or dropped.
    void interceptRequest(std::string method, std::string url, http::HttpHeaders headers, std::string body,
                          CaptureHooks::InterceptCallback callback);
    void interceptResponse(std::string method, std::string url, int statusCode, http::HttpHeaders headers,
                           std::string body, CaptureHooks::InterceptCallback callback);
    // Resume an item (from any thread; the work happens on the main queue). Resuming an item that
    // is no longer paused sends nothing and emits pausedItemGone.
    void continueRequest(const PausedRequest& paused, ModifiedRequest modified);
    void dropRequest(const PausedRequest& paused);
    // Forwards (unchanged) or drops every paused item now, before the proxy stops or the program
    // quits: their answers reach the connections ahead of the stop. Main thread.
    void resumeAllPaused(bool forward);
    // A resume found its item no longer paused (stopping the proxy answered it meanwhile).
    Signal<const PausedRequest&> pausedItemGone;

    // MARK: security alerts (main thread unless noted)
    // Schedules the handling of one finding: listed first, stored, posted to the webhook when its
    // severity is selected, shown as a desktop notification when critical or high. The same
    // finding (type, source, matched value, URL host) is posted and shown once per 10 minutes
    // (a post counts once the webhook answered 2xx; while one is on its way, repeats wait for
    // it); its repeats are listed and stored only. Any thread.
    void handleSecurityAlert(SecurityAlert alert);
    // Kept in the database too, like the false-positive mark: the stored alerts are listed again
    // at the next start.
    void acknowledgeAlert(const SecurityAlert& alert);
    void markAlertAsFalsePositive(const SecurityAlert& alert, bool isFalsePositive);
    void clearSecurityAlerts();
    // Drops the alerts whose URL host is the domain or a sub-domain of it (the domain trimmed
    // and lower-cased), here and in the database; completion (main thread) gets the larger of
    // the two counts.
    void removeAlertsForDomain(const std::string& domain, std::function<void(int)> completion = {});
    // Installs the check the capture engine runs while security filters are on; empty passes
    // every request. Any thread; requests already being checked keep the check they started with.
    void setSecurityCheck(SecurityCheck check);
    // The action for the next completed check, as a whole value; any thread.
    SecurityAction currentSecurityFilterAction() const { return actionSnapshot_.load(); }

    // The hooks the capture engine reads; they outlive the session safely.
    std::shared_ptr<CaptureHooks> captureHooks() const;

    // The rules in force (a running proxy takes each reload at once; any thread).
    RulesInForce& rules() { return *rules_; }

private:
    class Hooks;

    void announceUpdatedAlert(const Uuid& id);
    void postToWebhook(const SecurityAlert& alert, const WebhookConfig& webhook);
    // Lists the stored alerts after any handled meanwhile (at start).
    void listStoredAlerts();
    void registerPaused(PausedRequest paused, CaptureHooks::InterceptCallback callback);
    void resume(const PausedRequest& paused, ModifiedRequest answer);
    // Empties the list (the stopped proxy answered what was held); the callbacks are let go.
    void forgetAllPaused();
    void startProxy();
    void stopProxy();
    void connectChangeHandlers();
    void confineToMainThread();
    void listHistory();
    // The 30-second save: the file is rewritten only when `transactions` changed since.
    void saveHistoryIfChanged();
    // Asks the history writer for a write; a failure marks the history changed again, so the
    // next tick retries.
    void writeHistory();

    MainQueue& mainQueue_;
    DatabaseManager& database_;
    PersistenceManager& persistence_;
    Options options_;
    std::shared_ptr<Hooks> hooks_;
    // Alive while the session is; timers and posted blocks hold it weakly.
    std::shared_ptr<SessionManager*> alive_;

    std::mutex transactionsLock_;  // guards the pending transactions and messages only
    std::vector<Transaction> pendingTransactions_;
    std::vector<WebSocketMessage> pendingWebSocketMessages_;  // guarded by transactionsLock_

    // The history file's copies of the rows listed from it (bodies cut), read only when the
    // database lacks one; main thread only.
    std::unordered_map<Uuid, Transaction> historyCopies_;
    // Streams listed while their responses still arrive, until the record of their end replaces
    // them; main thread only.
    std::unordered_set<Uuid> streamsListed_;
    std::map<Uuid, CaptureHooks::InterceptCallback> requestCallbacks_;  // main thread only
    // Main thread only: posts count once a 2xx came, notifications once shown.
    AlertDeliveryThrottle webhookDelivery_;
    AlertDeliveryThrottle notificationDelivery_;
    std::unique_ptr<ProxyServer> proxyServer_;  // touched on proxyControl_ only
    // The rules in force: every run of the proxy reads them, a reload swaps them.
    std::shared_ptr<RulesInForce> rules_ = std::make_shared<RulesInForce>();
    std::atomic<std::uint16_t> boundPort_{0};
    // The control queue reads the flag as a whole value; it changes on the main thread.
    std::atomic<bool> listenOnAllInterfacesSnapshot_{false};
    std::atomic<SecurityAction> actionSnapshot_{SecurityAction::alert};
    bool historyChanged_ = false;  // main thread only
    // Counts clears and domain removals of the alert list, so a load that started before one is
    // dropped. Main thread only.
    std::uint64_t alertListEpoch_ = 0;
    std::unique_ptr<TimerHandle> saveTimer_;
    std::unique_ptr<TimerHandle> uiUpdateTimer_;
    std::vector<SignalConnection> changeHandlers_;
    DispatchQueue proxyControl_{"com.morvalen.proxycontrol"};
    // Serialising a thousand large exchanges takes seconds; the main thread does not wait for it.
    HistoryWriter history_;
};

}  // namespace morvalen
