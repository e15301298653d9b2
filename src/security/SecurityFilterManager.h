#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/MainQueue.h"
#include "security/HeuristicDetector.h"
#include "security/PatternDetector.h"
#include "security/ScanText.h"
#include "security/WhitelistWatch.h"
#include "security/SecuritySessionSeam.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

class DatabaseManager;
class ThreatFeedManager;

// The security layer's entry point: checks every request before it is forwarded (threat feeds,
// Safe Browsing, heuristics, secret and personal-data patterns, in that order), hands each
// finding to the session and tells the proxy whether to block. Owns the domain whitelist.
//
// While it lives it is the session's security check; it must be destroyed after the proxy has
// stopped (checks already queued still finish).
class SecurityFilterManager {
public:
    using CheckCompletion = std::function<void(SecurityCheckResult)>;

    // Concurrent checks at most. A check waits for its Safe Browsing answer (up to 5 s), so the
    // pool is wider than the core count: slow lookups must not hold the other requests.
    static constexpr std::size_t checkThreads = 16;
    // Requests up to this size (URL, headers and body) are checked on the calling thread when no
    // Safe Browsing lookup is needed; larger ones, and every request while a key is set, on the
    // security queue.
    static constexpr std::size_t inPlaceScanLimit = 64 * 1024;

    SecurityFilterManager(MainQueue& mainQueue, std::unique_ptr<SecuritySessionSeam> session,
                          DatabaseManager& database,
                          ThreatFeedManager& threatFeeds);
    ~SecurityFilterManager();
    SecurityFilterManager(const SecurityFilterManager&) = delete;
    SecurityFilterManager& operator=(const SecurityFilterManager&) = delete;

    // Loads the stored whitelist, watches it for changes made by other programs (taken in within
    // half a second), and, when asked, starts the threat-feed download and its
    // refresh. Call once, on the main thread.
    void initialize(bool downloadThreatFeeds = true);
    void enable();
    void disable();

    // A domain covers itself and its sub-domains. Entries are trimmed and lower-cased (host names
    // are case-insensitive); an empty one is ignored. Adding one also drops the alerts whose URL
    // host it covers.
    void addWhitelistDomain(const std::string& domain);
    void removeWhitelistDomain(const std::string& domain);
    std::vector<std::string> whitelistedDomains() const;

    // Completes after the findings have been handed to the session: on the calling thread for a
    // whitelisted URL or a check done in place (see inPlaceScanLimit), otherwise later on a check
    // thread.
    void checkRequest(const std::string& url, const std::string& method,
                      const std::map<std::string, std::string>& headers, const std::string& body,
                      std::optional<Uuid> transactionId,
                      std::shared_ptr<const ClientProcess> client, CheckCompletion completion);

    // Blocks until every check queued so far has finished. For shutdown and tests.
    void waitUntilIdle();

private:
    struct Request {
        std::string url;
        std::string method;
        std::map<std::string, std::string> headers;
        std::string body;
        std::optional<Uuid> transactionId;
        std::shared_ptr<const ClientProcess> client;
    };

    void setFiltersEnabled(bool enabled);
    // Replaces the whitelist with the stored one.
    struct WhitelistReplacement {
        std::size_t count;  // entries now
        bool changed;
    };
    WhitelistReplacement replaceWhitelist(const std::vector<std::string>& domains);
    bool checksInPlace(const Request& request) const;
    void finishCheck(SecurityCheckResult result, const CheckCompletion& completion);
    bool isWhitelisted(const std::string& url) const;
    SecurityCheckResult runPipeline(const Request& request,
                                    std::chrono::steady_clock::time_point start) const;
    static SecurityAlert maliciousURLAlert(const Request& request, std::string message,
                                           std::string details, std::string source);
    static SecurityAlert enrichedCopy(const SecurityAlert& finding, const Request& request,
                                      const RequestScanText& scanText);
    void log(const std::string& line) const;

    MainQueue& mainQueue_;
    std::unique_ptr<SecuritySessionSeam> session_;
    DatabaseManager& database_;
    ThreatFeedManager& threatFeeds_;
    PatternDetector patternDetector_;
    HeuristicDetector heuristicDetector_;
    // Alive while the manager is; queued main-thread work holds it weakly.
    std::shared_ptr<SecurityFilterManager*> alive_;

    mutable std::mutex whitelistMutex_;  // held for one set operation only
    std::set<std::string> whitelistedDomains_;
    // Takes in changes other programs make to the stored whitelist; started by initialize().
    std::unique_ptr<WhitelistWatch> whitelistWatch_;

    // Declared last so that it is destroyed first: queued checks still find the detectors.
    DispatchQueue filterQueue_{"com.morvalen.security", DispatchQueue::Kind::concurrent,
                               checkThreads};
};

}  // namespace morvalen
