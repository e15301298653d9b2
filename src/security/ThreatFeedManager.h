#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DateTime.h"
#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"

namespace morvalen {

class SettingsStore;

// Scheme, host and optional port of each outside service; the request paths are fixed.
struct ThreatFeedServers {
    std::string urlhaus = "https://urlhaus.abuse.ch";
    std::string phishTank = "http://data.phishtank.com";
    std::string openPhish = "https://openphish.com";
    std::string safeBrowsing = "https://safebrowsing.googleapis.com";

    // The threatFeeds.*Server settings; an absent or empty one keeps the public service.
    static ThreatFeedServers fromSettings(const SettingsStore& settings);
};

struct MaliciousURLMatch {
    bool isMalicious = false;
    std::optional<std::string> source;  // the feed's name when listed
};

struct SafeBrowsingVerdict {
    bool isMatch = false;
    std::optional<std::string> threatType;  // present with a match
};

// Keeps the URLs and hosts listed by three public threat feeds (URLhaus, PhishTank, OpenPhish),
// downloaded by bootstrap() and every 30 minutes after it, and asks Google Safe Browsing about
// single URLs when the user has given an API key.
//
// Threads: bootstrap(), feedStatus() and lastUpdateTime() belong to the main thread (the
// MainQueue's); isURLMalicious(), checkSafeBrowsing(), the key and the counts may be used from
// any thread. Verbose lines come from download threads and lookup callers. Destroy the manager
// on the main thread: downloads in flight are cancelled and joined, and round ends already
// posted to the main queue find it gone.
class ThreatFeedManager {
public:
    // clientOptions (roots, proxy use) apply to every download and lookup; their time-outs are
    // replaced by 60 s for a download and 5 s for a lookup.
    ThreatFeedManager(MainQueue& mainQueue, ThreatFeedServers servers,
                      HttpClientOptions clientOptions = {});
    ~ThreatFeedManager();
    ThreatFeedManager(const ThreatFeedManager&) = delete;
    ThreatFeedManager& operator=(const ThreatFeedManager&) = delete;

    std::string urlhausURL() const;
    std::string phishTankURL() const;
    std::string openPhishURL() const;
    std::string safeBrowsingURL() const;

    // Runs one download round; at its end, on the main queue, calls completion with whether any
    // feed loaded, then (re)starts the 30-minute refresh. If the manager is destroyed first, the
    // completion gets false and no refresh is scheduled.
    void bootstrap(std::function<void(bool)> completion);

    // The URL as listed (scheme and host case, default ports and an empty path normalised; path
    // and query exact) first, then its host (or the whole text when it has none) against the
    // entries that list a whole host ("http://host/"). An entry with a path flags that URL only.
    MaliciousURLMatch isURLMalicious(const std::string& url) const;

    // Blocking: the lookup runs on the calling thread (at most about 5 s) and completion is
    // called exactly once on it before this returns. Without a key it is called at once and no
    // request is sent.
    void checkSafeBrowsing(const std::string& url,
                           const std::function<void(SafeBrowsingVerdict)>& completion) const;

    // An empty key counts as none.
    void setSafeBrowsingAPIKey(std::optional<std::string> key);
    std::optional<std::string> safeBrowsingAPIKey() const;

    std::string feedStatus() const;
    // Why each feed of the last round failed, one "Feed: reason" each (main thread).
    const std::vector<std::string>& lastRoundFailures() const { return lastRoundFailures_; }
    std::optional<TimePoint> lastUpdateTime() const;
    std::size_t maliciousURLCount() const;
    std::size_t maliciousDomainCount() const;

private:
    struct Feed {
        std::string name;
        std::string url;
        std::vector<std::string> (*parse)(std::string_view text);
    };
    struct Round;

    void downloadFeeds(std::function<void(bool)> completion, bool restartsRefresh);
    void loadFeed(const Feed& feed, Round& round);
    // The body, or nothing with the reason in `failure` ("" when cancelled).
    std::optional<std::string> downloadURL(const std::string& url, std::string& failure) const;
    void addEntries(const std::vector<std::string>& urls, const std::string& feedName);
    void finishRound(Round& round);
    void log(const std::string& line) const;

    MainQueue& mainQueue_;
    const ThreatFeedServers servers_;
    const HttpClientOptions clientOptions_;
    // Set once, by the destructor: transfers in flight give up.
    const std::shared_ptr<std::atomic<bool>> cancelled_;

    mutable std::shared_mutex mapsMutex_;
    std::unordered_map<std::string, std::string> maliciousURLs_;     // feed URL -> feed name
    std::unordered_map<std::string, std::string> maliciousDomains_;  // whole-host entries

    mutable std::mutex keyMutex_;
    std::optional<std::string> safeBrowsingAPIKey_;

    // Main thread only.
    std::string feedStatus_ = "Not loaded";
    std::optional<TimePoint> lastUpdateTime_;
    std::vector<std::string> lastRoundFailures_;
    std::unique_ptr<TimerHandle> refreshTimer_;
    // Round ends posted to the main queue hold it weakly and do nothing once it is gone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);

    // Last, so it is joined before anything its tasks touch is destroyed.
    std::unique_ptr<DispatchQueue> downloads_;
};

}  // namespace morvalen
