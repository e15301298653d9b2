/*
 * Checks each request the session hands over and reports what it finds. The constructor installs
 * checkRequest as the session's hook; a whitelisted URL is answered at once, and any other goes
 * through runPipeline, either on the caller's thread or on filterQueue_. finishCheck then passes
 * the alerts to the session and the result to the caller. The whitelist is kept in memory under
 * whitelistMutex_, because checks read it from several threads, and mirrored in the database.
 * Database, feed and main-queue callbacks may arrive late, so they hold a weak reference to alive_
 * instead of the object itself.
 */
#include "security/SecurityFilterManager.h"

#include <future>

#include "platform/DomainMatch.h"
#include "platform/Log.h"
#include "platform/TextExcerpt.h"
#include "platform/Url.h"
#include "proxy/RecordRedaction.h"
#include "security/CredentialRedaction.h"
#include "security/FindingExcerpt.h"
#include "security/ScanText.h"
#include "security/ThreatFeedManager.h"
#include "storage/DatabaseManager.h"

namespace morvalen {

namespace {

// The detectors read the request's headers by name; repeated fields are joined as HTTP allows.
std::map<std::string, std::string> headersByName(const http::HttpHeaders& headers) {
    std::map<std::string, std::string> byName;
    for (const auto& [name, value] : headers) {
        // try_emplace leaves an existing entry alone, so a second field is appended to the first:
        // "a" and "b" become "a, b". Names are compared exactly, so "Cookie" and "cookie" stay two
        // entries.
        auto [position, inserted] = byName.try_emplace(name, value);
        if (!inserted) position->second += ", " + value;
    }
    return byName;
}


constexpr Logger kLog{"SecurityFilterManager"};

constexpr std::string_view logPrefix = "[SecurityFilterManager] ";

// An alert names its exchange and keeps texts of a bounded size only: it is listed, stored and
// posted, and a request may be 64 MiB.
void boundTexts(SecurityAlert& alert) {
    const auto bound = [](std::string& text) {
        // A text exactly at the limit is left as it is.
        if (text.size() > alertTextLimit) text = excerptOfStart(text, alertTextLimit);
    };
    bound(alert.message);
    bound(alert.details);
    if (alert.url) bound(*alert.url);
    if (alert.matchedValue) bound(*alert.matchedValue);
}

}  // namespace

// alive_ owns a small pointer to this object. A callback locks its weak reference to that pointer
// first and does nothing when the lock fails.
SecurityFilterManager::SecurityFilterManager(MainQueue& mainQueue,
                                             std::unique_ptr<SecuritySessionSeam> session,
                                             DatabaseManager& database,
                                             ThreatFeedManager& threatFeeds)
    : mainQueue_(mainQueue),
      session_(std::move(session)),
      database_(database),
      threatFeeds_(threatFeeds),
      alive_(std::make_shared<SecurityFilterManager*>(this)) {
    // The hook captures the bare this, so the destructor has to take it out again before the
    // members go.
    session_->installCheck([this](const std::string& url, const std::string& method,
                                     const http::HttpHeaders& headers, const std::string& body,
                                     const Uuid& transactionId,
                                     const std::shared_ptr<const ClientProcess>& client,
                                     CaptureHooks::SecurityCompletion completion) {
        checkRequest(url, method, headersByName(headers), body, transactionId, client,
                     std::move(completion));
    });
}

// The order matters. The watch and the session's hook capture the bare this, so they go first and
// no new check can enter through the hook. Resetting alive_ then turns later callbacks into
// no-ops. Checks already queued also use this object, and the wait lets them finish while its
// members still exist.
SecurityFilterManager::~SecurityFilterManager() {
    whitelistWatch_.reset();
    session_->installCheck({});
    alive_.reset();
    filterQueue_.waitUntilIdle();
}

void SecurityFilterManager::log(const std::string& line) const {
    kLog.verbose(std::string(logPrefix) + line);
}

// The stored whitelist arrives through a callback, so a request checked before then is matched
// only against domains added in the meantime. The list that arrives replaces the one in memory as
// a whole.
void SecurityFilterManager::initialize(bool downloadThreatFeeds) {
    log("Initializing...");
    std::weak_ptr<SecurityFilterManager*> weak = alive_;
    database_.getWhitelistedDomains([weak](std::vector<std::string> domains) {
        auto manager = weak.lock();
        if (!manager) return;
        const auto replaced = (*manager)->replaceWhitelist(domains);
        (*manager)->log("Loaded " + std::to_string(replaced.count) + " whitelisted domains");
    });
    // This callback uses the bare this instead of the weak reference, which is why the destructor
    // drops the watch before anything else.
    whitelistWatch_ = std::make_unique<WhitelistWatch>(
        mainQueue_, database_, std::chrono::milliseconds(500), [this](std::vector<std::string> domains) {
            const auto replaced = replaceWhitelist(domains);
            // A list equal to the one in memory is passed over in silence, so only a real
            // difference is announced as another program's change.
            if (!replaced.changed) return;
            kLog.status("The whitelist was changed by another program: " +
                        std::to_string(replaced.count) + " domains");
        });
    // Tested only here, so the whitelist is loaded and watched even when no feeds are wanted.
    if (!downloadThreatFeeds) return;
    threatFeeds_.bootstrap([weak](bool succeeded) {
        if (auto manager = weak.lock()) {
            (*manager)->log(std::string("Threat feeds bootstrap completed: ") +
                            (succeeded ? "true" : "false"));
        }
    });
}

void SecurityFilterManager::enable() {
    setFiltersEnabled(true);
    log("Security filters enabled");
}

void SecurityFilterManager::disable() {
    setFiltersEnabled(false);
    log("Security filters disabled");
}

// The switch happens on the main queue, so enable and disable can return, and write their log
// line, before the session has changed.
void SecurityFilterManager::setFiltersEnabled(bool enabled) {
    std::weak_ptr<SecurityFilterManager*> weak = alive_;
    mainQueue_.post([weak, enabled] {
        if (auto manager = weak.lock()) (*manager)->session_->setFiltersEnabled(enabled);
    });
}

// MARK: whitelist

void SecurityFilterManager::addWhitelistDomain(const std::string& domainText) {
    const std::string domain = normalizedDomain(domainText);
    // Text that normalizes to nothing is ignored and reaches neither the set nor the database.
    if (domain.empty()) return;
    {
        // Memory is changed before the database, so checks honour the domain at once. The lock is
        // released before the database call, so no check waits for storage.
        std::lock_guard lock(whitelistMutex_);
        whitelistedDomains_.insert(domain);
    }
    std::weak_ptr<SecurityFilterManager*> weak = alive_;
    // Old alerts for the domain are cleared only from the insertion's callback. Each of the two
    // nested callbacks locks the weak reference anew, since the manager may be gone by the time
    // either runs.
    database_.insertWhitelistDomain(domain, [weak, domain] {
        auto manager = weak.lock();
        if (!manager) return;
        (*manager)->session_->removeAlertsForDomain(domain, [weak, domain](int cleared) {
            auto current = weak.lock();
            if (!current || cleared <= 0) return;
            (*current)->log("Cleared " + std::to_string(cleared) +
                            " existing alerts for whitelisted domain: " + domain);
        });
    });
    log("Added whitelist domain: " + domain);
}

void SecurityFilterManager::removeWhitelistDomain(const std::string& domainText) {
    const std::string domain = normalizedDomain(domainText);
    {
        std::lock_guard lock(whitelistMutex_);
        // Erasing a domain that is not in the set does nothing. Alerts cleared when it was added
        // are not brought back.
        whitelistedDomains_.erase(domain);
    }
    database_.deleteWhitelistDomain(domain);
    log("Removed whitelist domain: " + domain);
}

SecurityFilterManager::WhitelistReplacement SecurityFilterManager::replaceWhitelist(
    const std::vector<std::string>& domains) {
    // Built before the lock is taken, so checks wait only for the comparison and the move. Entries
    // that normalize to the same domain collapse into one, so the returned count can be smaller
    // than the list passed in.
    std::set<std::string> entries;
    for (const std::string& domain : domains) {
        if (auto entry = normalizedDomain(domain); !entry.empty()) entries.insert(std::move(entry));
    }
    std::lock_guard lock(whitelistMutex_);
    // Compared before the move, which leaves entries without its contents.
    const bool changed = entries != whitelistedDomains_;
    whitelistedDomains_ = std::move(entries);
    return {whitelistedDomains_.size(), changed};
}

std::vector<std::string> SecurityFilterManager::whitelistedDomains() const {
    std::lock_guard lock(whitelistMutex_);
    // A copy made under the lock, in the set's sorted order; later changes do not show in it.
    return {whitelistedDomains_.begin(), whitelistedDomains_.end()};
}

bool SecurityFilterManager::isWhitelisted(const std::string& url) const {
    const auto parsed = Url::parse(url);
    // A URL that does not parse or has no host counts as not whitelisted, so it is scanned and not
    // let past.
    if (!parsed || !parsed->hasHost()) return false;
    std::lock_guard lock(whitelistMutex_);
    for (const std::string& domain : whitelistedDomains_) {
        if (hostIsWithinDomain(parsed->host, domain)) return true;
    }
    return false;
}

// MARK: the check

void SecurityFilterManager::checkRequest(const std::string& url, const std::string& method,
                                         const std::map<std::string, std::string>& headers,
                                         const std::string& body,
                                         std::optional<Uuid> transactionId,
                                         std::shared_ptr<const ClientProcess> client,
                                         CheckCompletion completion) {
    // The proxy's own credentials (Proxy-Authorization, user-info) never reach the origin: they
    // are not scanned, and no alert carries them.
    std::string checkedURL = urlWithoutUserInfo(url);
    // Tested before any other work: a whitelisted request gets a default result on the caller's
    // own thread, and no detector or feed sees it.
    if (isWhitelisted(checkedURL)) {
        completion(SecurityCheckResult{});
        return;
    }
    // Started before the request is queued, so the processing time of a queued check includes its
    // wait.
    const auto start = std::chrono::steady_clock::now();
    Request request{std::move(checkedURL), method, redactedRecordHeaders(headers), body,
                    transactionId, std::move(client)};
    // In this case the completion runs before checkRequest returns. Otherwise it runs later on
    // filterQueue_, so callers must cope with both.
    if (checksInPlace(request)) {
        finishCheck(runPipeline(request, start), completion);
        return;
    }
    // The queued work uses the bare this and relies on the destructor's wait for the queue.
    filterQueue_.async([this, start, completion = std::move(completion),
                        request = std::move(request)] {
        finishCheck(runPipeline(request, start), completion);
    });
}

// Without a Safe Browsing key nothing in the check waits, and a small request is scanned in a
// few microseconds: handing it to the security queue and back would cost more than the check
// (two thread wake-ups per request). Large bodies still go to the queue, so that scanning them
// never holds the caller's event loop.
bool SecurityFilterManager::checksInPlace(const Request& request) const {
    // With a key set, the pipeline may block on the Safe Browsing answer, so even the smallest
    // request goes to the queue.
    if (threatFeeds_.safeBrowsingAPIKey()) return false;
    std::size_t size = request.url.size() + request.body.size();
    for (const auto& [name, value] : request.headers) size += name.size() + value.size();
    return size <= inPlaceScanLimit;
}

// Alerts are reported whether or not the request will be blocked, and before the completion, which
// takes the result over.
void SecurityFilterManager::finishCheck(SecurityCheckResult result,
                                        const CheckCompletion& completion) {
    // Each handling step is queued on the main thread in the order found.
    for (const SecurityAlert& alert : result.alerts) session_->reportAlert(alert);
    completion(std::move(result));
}

// Runs the sources in a fixed order, which is also the order of the alerts: threat feeds, Safe
// Browsing, URL heuristics, patterns. A hit does not end the run, so one request can collect
// alerts from each of them. Redaction and shortening come last and cover the whole list.
SecurityCheckResult SecurityFilterManager::runPipeline(
    const Request& request, std::chrono::steady_clock::time_point start) const {
    std::vector<SecurityAlert> alerts;

    const MaliciousURLMatch listed = threatFeeds_.isURLMalicious(request.url);
    if (listed.isMalicious) {
        const std::string source = listed.source.value_or("Threat Feeds");
        alerts.push_back(maliciousURLAlert(
            request, "Malicious URL detected",
            "URL '" + request.url + "' found in " + source + " threat intelligence database", source));
    }

    // Turns the callback into a plain wait. The callback refers to this local promise, which stays
    // alive because get() returns only after it is set. It must be called exactly once: with no
    // call this thread waits for good, and a second set_value throws std::future_error.
    std::promise<SafeBrowsingVerdict> answer;
    auto verdictReady = answer.get_future();
    threatFeeds_.checkSafeBrowsing(
        request.url, [&answer](SafeBrowsingVerdict verdict) { answer.set_value(std::move(verdict)); });
    const SafeBrowsingVerdict verdict = verdictReady.get();
    if (verdict.isMatch) {
        const std::string threatType = verdict.threatType.value_or("MALICIOUS");
        alerts.push_back(maliciousURLAlert(
            request, "Malicious URL detected by Google Safe Browsing",
            "URL '" + request.url + "' flagged by Google Safe Browsing. Threat type: " + threatType,
            "Google Safe Browsing (" + threatType + ")"));
    }

    // Built once for both the pattern scan and the excerpts. It views the request's body and URL,
    // so the request must outlive it.
    const RequestScanText scanText =
        buildRequestScanText(request.body, request.url, request.headers);
    for (const SecurityAlert& finding :
         heuristicDetector_.analyzeURL(request.url, request.headers, request.body)) {
        alerts.push_back(enrichedCopy(finding, request, scanText));
    }
    for (const SecurityAlert& finding : patternDetector_.detectLeaks(scanText)) {
        alerts.push_back(enrichedCopy(finding, request, scanText));
    }

    // Traffic may carry the program's own Safe Browsing key; alerts are listed, stored and
    // posted, so they never hold it.
    if (const auto key = threatFeeds_.safeBrowsingAPIKey()) {
        // Done before the texts are shortened: a key cut in two at the limit could no longer be
        // found whole.
        for (SecurityAlert& alert : alerts) redactCredential(alert, *key);
    }
    for (SecurityAlert& alert : alerts) boundTexts(alert);

    SecurityCheckResult result;
    result.processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Any alert is enough to block when the action says so; severity plays no part, so a medium
    // e-mail finding blocks like a critical one. Worked out before the alerts are moved into the
    // result, which would leave the list empty.
    result.shouldBlock =
        session_->currentAction() == SecurityAction::block && !alerts.empty();
    result.alerts = std::move(alerts);
    return result;
}

// A critical finding about the URL itself, with the request's own fields.
SecurityAlert SecurityFilterManager::maliciousURLAlert(const Request& request, std::string message,
                                                       std::string details, std::string source) {
    SecurityAlert alert;
    alert.type = ThreatType::maliciousURL;
    alert.severity = AlertSeverity::critical;
    alert.message = std::move(message);
    alert.details = std::move(details);
    alert.source = std::move(source);
    alert.transactionId = request.transactionId;
    if (request.client) alert.client = *request.client;
    alert.url = request.url;
    // The whole URL is the matched value here, since the listing concerns the address and not a
    // piece of text inside it.
    alert.matchedValue = request.url;
    alert.method = request.method;
    return alert;
}

// Adds the request's context to a detector's finding. The transaction and method are overwritten,
// but a URL or excerpt the detector set itself is kept.
SecurityAlert SecurityFilterManager::enrichedCopy(const SecurityAlert& finding,
                                                  const Request& request,
                                                  const RequestScanText& scanText) {
    SecurityAlert alert = finding;
    alert.transactionId = request.transactionId;
    if (request.client) alert.client = *request.client;
    if (!alert.url) alert.url = request.url;
    alert.method = request.method;
    // Pattern findings that already carry an excerpt keep it, as it was cut at the exact match.
    // For the others the value is looked up in the scan text, which needs a matched value to
    // search for.
    if (!alert.excerpt && alert.matchedValue) {
        alert.excerpt = excerptAroundValue(scanText, *alert.matchedValue);
    }
    alert.markedAsFalsePositive = false;
    return alert;
}

// Waits for queued checks only. Small ones run in place are finished by the time checkRequest
// returns, and steps posted to the main queue may still be pending.
void SecurityFilterManager::waitUntilIdle() { filterQueue_.waitUntilIdle(); }

}  // namespace morvalen
