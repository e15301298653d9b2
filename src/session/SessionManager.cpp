#include "session/SessionManager.h"

#include <algorithm>
#include <utility>
#include <chrono>

#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/OwnListeningEndpoint.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"

namespace morvalen {

constexpr Logger kLog{"SessionManager"};

namespace {

// The history file keeps the last maxHistoryItems; a session that keeps fewer keeps fewer there.
std::size_t historyCapacity(std::size_t maxTransactionsInMemory) {
    if (maxTransactionsInMemory == 0) return PersistenceManager::maxHistoryItems;
    return std::min(maxTransactionsInMemory, PersistenceManager::maxHistoryItems);
}

}  // namespace

// The switches the capture threads read, mirrored from the observable properties as whole values.
class SessionManager::Hooks final : public CaptureHooks {
public:
    bool securityFiltersEnabled() const override { return securityFiltersEnabled_.load(); }
    void checkRequest(const std::string& url, const std::string& method, const http::HttpHeaders& headers,
                      const std::string& body, const Uuid& transactionId,
                      const std::shared_ptr<const ClientProcess>& client,
                      SecurityCompletion completion) override {
        std::shared_ptr<const SecurityCheck> check;
        {
            std::lock_guard lock(checkMutex_);
            check = securityCheck_;
        }
        // Called outside the lock: a whitelisted URL completes at once, on this thread.
        if (check && *check) {
            (*check)(url, method, headers, body, transactionId, client, std::move(completion));
        } else {
            completion(SecurityCheckResult{});
        }
    }
    bool breakpointsEnabled() const override { return breakpointsEnabled_.load(); }
    bool breakOnRequests() const override { return breakOnRequests_.load(); }
    bool breakOnResponses() const override { return breakOnResponses_.load(); }
    std::string interceptFilter() const override {
        std::lock_guard lock(filterMutex_);
        return interceptFilter_;
    }

    void interceptRequest(const std::string& method, const std::string& url, const http::HttpHeaders& headers,
                          const std::string& body, InterceptCallback callback) override {
        auto session = session_.lock();
        if (!session) return;  // the session is gone, and with it the proxy
        (*session)->interceptRequest(method, url, headers, body, std::move(callback));
    }
    void interceptResponse(const std::string& method, const std::string& url, int statusCode,
                           const http::HttpHeaders& headers, const std::string& body,
                           InterceptCallback callback) override {
        auto session = session_.lock();
        if (!session) return;
        (*session)->interceptResponse(method, url, statusCode, headers, body, std::move(callback));
    }

    void recordWebSocketMessages(std::vector<WebSocketMessage> messages) override {
        auto session = session_.lock();
        if (!session) return;
        (*session)->addWebSocketMessages(std::move(messages));
    }

    void setSession(std::weak_ptr<SessionManager*> session) { session_ = std::move(session); }
    void setSecurityCheck(SecurityCheck check) {
        auto shared = std::make_shared<const SecurityCheck>(std::move(check));
        std::lock_guard lock(checkMutex_);
        securityCheck_ = std::move(shared);
    }
    void setSecurityFiltersEnabled(bool on) { securityFiltersEnabled_.store(on); }
    void setBreakpointsEnabled(bool on) { breakpointsEnabled_.store(on); }
    void setBreakOnRequests(bool on) { breakOnRequests_.store(on); }
    void setBreakOnResponses(bool on) { breakOnResponses_.store(on); }
    void setInterceptFilter(std::string filter) {
        std::lock_guard lock(filterMutex_);
        interceptFilter_ = std::move(filter);
    }

private:
    std::atomic<bool> securityFiltersEnabled_{false};
    std::atomic<bool> breakpointsEnabled_{false};
    std::atomic<bool> breakOnRequests_{true};
    std::atomic<bool> breakOnResponses_{false};
    mutable std::mutex filterMutex_;
    std::string interceptFilter_;
    std::mutex checkMutex_;
    std::shared_ptr<const SecurityCheck> securityCheck_;
    std::weak_ptr<SessionManager*> session_;
};

SessionManager::SessionManager(MainQueue& mainQueue, DatabaseManager& database,
                               PersistenceManager& persistence, Options options)
    : mainQueue_(mainQueue),
      database_(database),
      persistence_(persistence),
      options_(options),
      hooks_(std::make_shared<Hooks>()),
      alive_(std::make_shared<SessionManager*>(this)),
      history_(persistence_, historyCapacity(options_.maxTransactionsInMemory)) {
    hooks_->setSession(alive_);
    confineToMainThread();
    connectChangeHandlers();

    listHistory();
    listStoredAlerts();
    std::weak_ptr<SessionManager*> weakSelf = alive_;
    database_.setNoticeHandler([weakSelf](const DatabaseNotice& notice) {
        if (auto session = weakSelf.lock()) (*session)->databaseNotice.set(notice);
    });

    const UIState ui = persistence_.loadUIState();
    interceptFilter.set(ui.interceptFilter);
    breakpointsEnabled.set(ui.breakpointsEnabled);  // posts "ProxyStateChanged", as every assignment does
    breakOnRequests.set(ui.breakOnRequests);
    breakOnResponses.set(ui.breakOnResponses);

    verboseLogging.set(persistence_.loadVerboseLogging());

    std::weak_ptr<SessionManager*> weak = alive_;
    saveTimer_ = mainQueue_.scheduleRepeating(std::chrono::seconds(30), [weak] {
        if (auto session = weak.lock()) (*session)->saveHistoryIfChanged();
    });
    uiUpdateTimer_ = mainQueue_.scheduleRepeating(std::chrono::milliseconds(100), [weak] {
        if (auto session = weak.lock()) (*session)->flushPendingTransactions();
    });
}

SessionManager::~SessionManager() {
    database_.setNoticeHandler({});
    saveTimer_.reset();
    uiUpdateTimer_.reset();
    proxyControl_.async([this] { stopProxy(); });
    proxyControl_.waitUntilIdle();
    alive_.reset();
    saveNow();
}

void SessionManager::confineToMainThread() {
    transactions.confineTo(mainQueue_);
    selectedTransaction.confineTo(mainQueue_);
    isProxyRunning.confineTo(mainQueue_);
    pausedRequests.confineTo(mainQueue_);
    breakpointsEnabled.confineTo(mainQueue_);
    breakOnRequests.confineTo(mainQueue_);
    breakOnResponses.confineTo(mainQueue_);
    interceptFilter.confineTo(mainQueue_);
    listenOnAllInterfaces.confineTo(mainQueue_);
    securityAlerts.confineTo(mainQueue_);
    securityFiltersEnabled.confineTo(mainQueue_);
    securityFilterAction.confineTo(mainQueue_);
    webhookConfig.confineTo(mainQueue_);
    verboseLogging.confineTo(mainQueue_);
    databaseNotice.confineTo(mainQueue_);
}

void SessionManager::connectChangeHandlers() {
    changeHandlers_.push_back(breakpointsEnabled.changed().connect([this] {
        hooks_->setBreakpointsEnabled(breakpointsEnabled.get());
        NotificationCenter::defaultCenter().post(proxyStateChangedNotification);
    }));
    changeHandlers_.push_back(breakOnRequests.changed().connect(
        [this] { hooks_->setBreakOnRequests(breakOnRequests.get()); }));
    changeHandlers_.push_back(breakOnResponses.changed().connect(
        [this] { hooks_->setBreakOnResponses(breakOnResponses.get()); }));
    changeHandlers_.push_back(interceptFilter.changed().connect(
        [this] { hooks_->setInterceptFilter(interceptFilter.get()); }));
    changeHandlers_.push_back(listenOnAllInterfaces.changed().connect(
        [this] { listenOnAllInterfacesSnapshot_.store(listenOnAllInterfaces.get()); }));
    changeHandlers_.push_back(verboseLogging.changed().connect([this] {
        if (options_.persistSettingChanges) persistence_.saveVerboseLogging(verboseLogging.get());
    }));
    auto saveSecurity = [this] {
        hooks_->setSecurityFiltersEnabled(securityFiltersEnabled.get());
        actionSnapshot_.store(securityFilterAction.get());
        if (!options_.persistSettingChanges) return;
        persistence_.saveSecurityState(
            SecurityState{securityFiltersEnabled.get(), securityFilterAction.get(), webhookConfig.get()});
    };
    changeHandlers_.push_back(securityFiltersEnabled.changed().connect(saveSecurity));
    changeHandlers_.push_back(securityFilterAction.changed().connect(saveSecurity));
    changeHandlers_.push_back(webhookConfig.changed().connect(saveSecurity));
}

// MARK: proxy control

void SessionManager::toggleProxy() {
    proxyControl_.async([this] {
        if (proxyServer_ && proxyServer_->isRunning()) {
            stopProxy();
        } else {
            startProxy();
        }
    });
}

void SessionManager::waitForProxyControl() { proxyControl_.waitUntilIdle(); }

void SessionManager::startProxy() {
    const std::string host = listenOnAllInterfacesSnapshot_.load() ? "0.0.0.0" : "127.0.0.1";
    // Known before the listener binds, so that no request of the program's own can pass the
    // check, wait, and then connect to the new listener through a proxy variable naming it.
    if (options_.proxyPort != 0) {
        setOwnListeningEndpoint(ListeningEndpoint{host, options_.proxyPort});
    }
    auto server = std::make_unique<ProxyServer>(host, options_.proxyPort, options_.eventLoopThreads);
    std::weak_ptr<SessionManager*> weak = alive_;
    server->setOnTransaction([weak](Transaction transaction) {
        if (auto session = weak.lock()) (*session)->addTransaction(std::move(transaction));
    });
    server->setHooks(captureHooks());
    server->setClientAttribution(options_.attributeClients);
    if (options_.tlsContextProvider) server->setTlsContextProvider(options_.tlsContextProvider);
    if (options_.rootCertificateProvider) {
        server->setRootCertificateProvider(options_.rootCertificateProvider);
    }
    UpstreamTimeouts upstreamTimeouts;
    upstreamTimeouts.responseHead = persistence_.loadUpstreamResponseTimeout();
    server->setUpstreamTimeouts(upstreamTimeouts);
    server->setRules(rules_);
    server->setPassThroughPinnedApps(persistence_.loadPassThroughPinnedApps());
    const std::error_code error = server->start();
    if (error) {
        const std::string message = "Failed to start proxy: " + error.message();
        kLog.status(message);
        setOwnListeningEndpoint(std::nullopt);
        // The failed server is released at once; nothing is bound, so nothing is lost.
        proxyServer_.reset();
        mainQueue_.post([weak, message] {
            if (auto session = weak.lock()) (*session)->proxyStartFailed.emit(message);
        });
        return;
    }
    boundPort_.store(server->port());
    setOwnListeningEndpoint(ListeningEndpoint{host, server->port()});
    proxyServer_ = std::move(server);
    mainQueue_.post([weak] {
        if (auto session = weak.lock()) {
            (*session)->isProxyRunning.set(true);
            NotificationCenter::defaultCenter().post(proxyStateChangedNotification);
        }
    });
}

void SessionManager::stopProxy() {
    if (!proxyServer_) return;
    // A stop failure still ends with the proxy stopped.
    // Requests still held at a breakpoint are answered with a 502 by the stop itself.
    proxyServer_->stop();
    proxyServer_.reset();
    boundPort_.store(0);
    setOwnListeningEndpoint(std::nullopt);
    std::weak_ptr<SessionManager*> weak = alive_;
    mainQueue_.post([weak] {
        if (auto session = weak.lock()) {
            (*session)->forgetAllPaused();
            (*session)->isProxyRunning.set(false);
            NotificationCenter::defaultCenter().post(proxyStateChangedNotification);
        }
    });
}

std::shared_ptr<CaptureHooks> SessionManager::captureHooks() const { return hooks_; }

// MARK: breakpoints

void SessionManager::interceptRequest(std::string method, std::string url, http::HttpHeaders headers,
                                      std::string body, CaptureHooks::InterceptCallback callback) {
    PausedRequest paused;
    paused.type = PausedRequestType::request;
    paused.method = std::move(method);
    paused.url = std::move(url);
    paused.headers = std::move(headers);
    paused.body = std::move(body);
    registerPaused(std::move(paused), std::move(callback));
}

void SessionManager::interceptResponse(std::string method, std::string url, int statusCode,
                                       http::HttpHeaders headers, std::string body,
                                       CaptureHooks::InterceptCallback callback) {
    PausedRequest paused;
    paused.type = PausedRequestType::response;
    paused.method = std::move(method);
    paused.url = std::move(url);
    paused.statusCode = statusCode;
    paused.headers = std::move(headers);
    paused.body = std::move(body);
    registerPaused(std::move(paused), std::move(callback));
}

void SessionManager::registerPaused(PausedRequest paused, CaptureHooks::InterceptCallback callback) {
    std::weak_ptr<SessionManager*> weak = alive_;
    mainQueue_.post([weak, paused = std::move(paused), callback = std::move(callback)]() mutable {
        auto session = weak.lock();
        if (!session) return;
        (*session)->requestCallbacks_[paused.id] = std::move(callback);
        (*session)->pausedRequests.modify(
            [&](std::vector<PausedRequest>& list) { list.push_back(std::move(paused)); });
        PausedRequestListChange change;
        change.appended = 1;
        (*session)->pausedRequestsChanged.emit(change);
    });
}

void SessionManager::continueRequest(const PausedRequest& paused, ModifiedRequest modified) {
    resume(paused, std::move(modified));
}

void SessionManager::dropRequest(const PausedRequest& paused) {
    resume(paused, ModifiedRequest::drop());
}

void SessionManager::resume(const PausedRequest& paused, ModifiedRequest answer) {
    std::weak_ptr<SessionManager*> weak = alive_;
    mainQueue_.post([weak, paused, answer = std::move(answer)] {
        auto session = weak.lock();
        if (!session) return;
        SessionManager& self = **session;
        const Uuid& id = paused.id;
        const auto& list = self.pausedRequests.get();
        if (std::find_if(list.begin(), list.end(), [&](const PausedRequest& item) {
                return item.id == id;
            }) != list.end()) {
            self.pausedRequests.modify([&](std::vector<PausedRequest>& items) {
                items.erase(std::find_if(items.begin(), items.end(),
                                         [&](const PausedRequest& item) { return item.id == id; }));
            });
            PausedRequestListChange change;
            change.removed.push_back(id);
            self.pausedRequestsChanged.emit(change);
        }
        const auto callback = self.requestCallbacks_.find(id);
        if (callback == self.requestCallbacks_.end()) {
            self.pausedItemGone.emit(paused);
            return;
        }
        auto resumeItem = std::move(callback->second);
        self.requestCallbacks_.erase(callback);
        resumeItem(answer);
    });
}

void SessionManager::resumeAllPaused(bool forward) {
    auto callbacks = std::exchange(requestCallbacks_, {});
    forgetAllPaused();
    const ModifiedRequest answer = forward ? ModifiedRequest::passThrough() : ModifiedRequest::drop();
    for (auto& [id, callback] : callbacks) callback(answer);
}

void SessionManager::forgetAllPaused() {
    requestCallbacks_.clear();
    if (pausedRequests.get().empty()) return;
    PausedRequestListChange change;
    for (const PausedRequest& item : pausedRequests.get()) change.removed.push_back(item.id);
    pausedRequests.set({});
    pausedRequestsChanged.emit(change);
}

void SessionManager::setSecurityCheck(SecurityCheck check) { hooks_->setSecurityCheck(std::move(check)); }

}  // namespace morvalen
