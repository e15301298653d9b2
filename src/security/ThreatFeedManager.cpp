/*
 * Downloads three threat lists in parallel, keeps their entries in one map by URL and one by host,
 * and answers request lookups from those maps; a separate online lookup runs when an API key is
 * set. A round's feeds share one Round object, and the last to finish hands it to the main thread,
 * where finishRound updates the status, calls the completion and, after bootstrap, starts the
 * refresh timer. The maps have a reader-writer lock and the key its own mutex, while the status
 * fields rely on the main thread. Rounds add or overwrite entries and do not clear older ones.
 */
#include "security/ThreatFeedManager.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/SettingsStore.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"
#include "security/FeedParsers.h"
#include "storage/SettingsKeys.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"ThreatFeedManager"};

using namespace std::chrono_literals;

constexpr auto downloadTimeout = 60s;
// Short because the lookup blocks the thread that checks the request.
constexpr auto lookupTimeout = 5s;
// 1800 s is stored as 1,800,000 ms, so the lists are fetched again every 30 minutes.
constexpr auto refreshInterval = std::chrono::milliseconds(1800s);

// An absent setting and an empty one both keep the fallback, so clearing a setting restores the
// default server.
std::string serverSetting(const SettingsStore& settings, std::string_view key,
                          std::string fallback) {
    auto value = settings.getText(key);
    return value && !value->empty() ? std::move(*value) : std::move(fallback);
}

// The key is a user's free text going into a query string: anything but unreserved characters
// is escaped so it can neither break the URL nor add parameters.
std::string percentEncoded(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, since a negative char would give a negative index into digits below. "a b&"
        // becomes "a%20b%26": '&' is 0x26, hence digits[2] and digits[6].
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        }
    }
    return out;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    // An empty needle is found at every position, so the loop would never end.
    if (what.empty()) return;
    // The search resumes after the inserted text. Otherwise replacing "key" with "<key>" would
    // find the new "key" again and again.
    for (auto at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

std::string safeBrowsingBody(const std::string& url) {
    nlohmann::ordered_json body;
    body["client"] = {{"clientId", "morvalen-proxy"}, {"clientVersion", "1.0.0"}};
    body["threatInfo"] = {
        {"threatTypes",
         {"MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE", "POTENTIALLY_HARMFUL_APPLICATION"}},
        {"platformTypes", {"ANY_PLATFORM"}},
        {"threatEntryTypes", {"URL"}},
        {"threatEntries", nlohmann::ordered_json::array({{{"url", url}}})}};
    return body.dump();  // throws on text that is not UTF-8
}

// The form a feed URL and a request URL are compared in: scheme and host in lower case (the
// parser gives them so), a default port dropped, an empty path as "/", no fragment. Path and
// query keep their case. Text that is not a URL with a host is used as it is.
struct FeedKey {
    std::string text;
    std::string host;        // the URL's host, or the whole text when it has none
    bool wholeHost = false;  // a URL with a host and nothing after it (path "/", no query)
};

FeedKey feedKey(const std::string& url) {
    const auto parsed = Url::parse(url);
    // With wholeHost false, such text goes into the URL map only and matches nothing but the
    // identical text.
    if (!parsed || !parsed->hasHost()) return {url, url, false};
    const bool defaultPort = !parsed->port || *parsed->port == defaultPortOf(parsed->scheme);
    std::string text = parsed->scheme + "://" +
                       authorityText(parsed->host, defaultPort ? std::nullopt : parsed->port);
    text += parsed->path.empty() ? "/" : parsed->path;
    if (!parsed->query.empty()) text += "?" + parsed->query;
    // The port plays no part: an entry for the root of port 8080 still names the whole host.
    const bool wholeHost = (parsed->path.empty() || parsed->path == "/") && parsed->query.empty();
    return {std::move(text), parsed->host, wholeHost};
}

SafeBrowsingVerdict readVerdict(const std::string& body) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which counts as
    // no match.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    const auto matches = json.find("matches");
    if (matches == json.end() || !matches->is_array() || matches->empty()) return {};
    // One element that is not an object makes the whole answer unusable, even when the first is
    // well formed.
    for (const auto& match : *matches) {
        if (!match.is_object()) return {};
    }
    // Only the first match names the threat. {"matches":[{"threatType":"MALWARE"}]} gives
    // "MALWARE"; a match without a text type still counts and gets the general word.
    const auto& first = matches->front();
    const auto threatType = first.find("threatType");
    if (threatType != first.end() && threatType->is_string()) {
        return {true, threatType->get<std::string>()};
    }
    return {true, "MALICIOUS"};
}

}  // namespace

// Each call passes the member's initial value as its fallback, so a setting replaces one server
// without affecting the others.
ThreatFeedServers ThreatFeedServers::fromSettings(const SettingsStore& settings) {
    ThreatFeedServers servers;
    servers.urlhaus =
        serverSetting(settings, settingsKeys::threatFeedsURLhausServer, servers.urlhaus);
    servers.phishTank =
        serverSetting(settings, settingsKeys::threatFeedsPhishTankServer, servers.phishTank);
    servers.openPhish =
        serverSetting(settings, settingsKeys::threatFeedsOpenPhishServer, servers.openPhish);
    servers.safeBrowsing =
        serverSetting(settings, settingsKeys::threatFeedsSafeBrowsingServer, servers.safeBrowsing);
    return servers;
}

// One download round: each feed task counts itself in; the last one to finish posts the end.
struct ThreatFeedManager::Round {
    std::function<void(bool)> completion;
    bool restartsRefresh = false;
    std::weak_ptr<const bool> manager;
    std::atomic<int> successes{0};
    std::atomic<int> remaining{0};
    std::mutex failuresMutex;
    std::vector<std::string> failures;  // in feed order once the round ends

    void fail(const std::string& feed, const std::string& reason) {
        std::lock_guard lock(failuresMutex);
        failures.push_back(feed + ": " + reason);
    }
};

// Three workers, one per feed, so a slow server does not hold back the other lists. Nothing is
// downloaded and no timer runs until a round is asked for.
ThreatFeedManager::ThreatFeedManager(MainQueue& mainQueue, ThreatFeedServers servers,
                                     HttpClientOptions clientOptions)
    : mainQueue_(mainQueue),
      servers_(std::move(servers)),
      clientOptions_(std::move(clientOptions)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)),
      downloads_(std::make_unique<DispatchQueue>("com.morvalen.threatfeeds",
                                                 DispatchQueue::Kind::concurrent, 3)) {}

ThreatFeedManager::~ThreatFeedManager() {
    // Set before the queue is torn down, so that a running transfer stops early instead of holding
    // the destructor for up to its 60 s timeout.
    cancelled_->store(true);
    downloads_.reset();  // queued feeds see the flag and end at once
    refreshTimer_.reset();
}

std::string ThreatFeedManager::urlhausURL() const {
    return servers_.urlhaus + "/downloads/csv_recent/";
}
std::string ThreatFeedManager::phishTankURL() const {
    return servers_.phishTank + "/data/online-valid.csv";
}
std::string ThreatFeedManager::openPhishURL() const { return servers_.openPhish + "/feed.txt"; }
std::string ThreatFeedManager::safeBrowsingURL() const {
    return servers_.safeBrowsing + "/v4/threatMatches:find";
}

// Differs from a timer round only in that its end starts the refresh timer afresh.
void ThreatFeedManager::bootstrap(std::function<void(bool)> completion) {
    downloadFeeds(std::move(completion), true);
}

// Call on the main thread: the status is written without a lock. The completion runs later on the
// main queue, with true when at least one feed loaded.
void ThreatFeedManager::downloadFeeds(std::function<void(bool)> completion,
                                      bool restartsRefresh) {
    feedStatus_ = "Downloading...";
    const std::array<Feed, 3> feeds{Feed{"URLhaus", urlhausURL(), &parseURLhaus},
                                    Feed{"PhishTank", phishTankURL(), &parsePhishTank},
                                    Feed{"OpenPhish", openPhishURL(), &parseOpenPhish}};
    auto round = std::make_shared<Round>();
    round->completion = std::move(completion);
    round->restartsRefresh = restartsRefresh;
    round->manager = alive_;
    // Set to the full count before the first task is queued; a fast feed could otherwise count
    // down from a wrong number and the round would never end.
    round->remaining = static_cast<int>(feeds.size());
    for (const auto& feed : feeds) {
        downloads_->async([this, feed, round] {
            loadFeed(feed, *round);
            // fetch_sub returns the value before the subtraction: the three tasks see 3, 2 and 1,
            // and the one that sees 1 posts the end. Failed and cancelled feeds count down as
            // well.
            if (round->remaining.fetch_sub(1) != 1) return;
            mainQueue_.post([this, round] {
                // This task can outlive the manager, so `this` is used only after the weak pointer
                // proves it alive. The caller is told false when it is gone, rather than left
                // waiting.
                if (round->manager.lock()) {
                    finishRound(*round);
                } else if (round->completion) {
                    round->completion(false);
                }
            });
        });
    }
}

// Runs on a download thread. Every early return leaves the success count alone, while a feed that
// parses to no entries still counts as loaded.
void ThreatFeedManager::loadFeed(const Feed& feed, Round& round) {
    if (cancelled_->load()) return;
    std::string failure;
    const auto data = downloadURL(feed.url, failure);
    if (!data) {
        // An empty reason means the transfer was cancelled, which is not recorded as a failure.
        if (!failure.empty()) round.fail(feed.name, failure);
        return;
    }
    if (!isValidUtf8(*data)) {
        log("[ThreatFeedManager] Data from " + feed.url + " is not UTF-8 text");
        round.fail(feed.name, "the answer is not text");
        return;
    }
    const auto urls = feed.parse(*data);
    addEntries(urls, feed.name);
    log("[ThreatFeedManager] Parsed " + std::to_string(urls.size()) + " URLs from " + feed.name);
    ++round.successes;
}

std::optional<std::string> ThreatFeedManager::downloadURL(const std::string& url, std::string& failure) const {
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->hasHost()) {
        log("[ThreatFeedManager] Invalid URL: " + url);
        failure = "invalid address " + url;
        return std::nullopt;
    }
    // A copy per call, because downloads run at the same time and the shared options also serve
    // the lookups, with another timeout.
    auto options = clientOptions_;
    options.timeout = downloadTimeout;
    options.cancelled = cancelled_;
    const auto result = HttpClient().perform({"GET", url, {}, ""}, options);
    if (!result.succeeded()) {
        // A cancelled transfer is the manager going away, not a feed failing.
        if (!cancelled_->load()) {
            log("[ThreatFeedManager] Download failed for " + url + ": " + result.error);
            failure = result.error;
        }
        return std::nullopt;
    }
    // A completed transfer can still carry an error page, which must not reach the parser. Only
    // 200 is accepted, so a 204 fails the feed too.
    if (result.response->status != 200) {
        log("[ThreatFeedManager] HTTP " + std::to_string(result.response->status) + " from " +
            url);
        failure = "the server answered HTTP " + std::to_string(result.response->status);
        return std::nullopt;
    }
    log("[ThreatFeedManager] Successfully downloaded from " + url);
    return std::move(result.response->body);
}

void ThreatFeedManager::addEntries(const std::vector<std::string>& urls,
                                   const std::string& feedName) {
    // One insertion per lock, so lookups on the request path never wait for a whole feed.
    // Only entries naming a whole host flag every request to it: a URL with a path is one
    // payload on what is often a well-known shared host (a code-hosting or file site).
    for (const auto& url : urls) {
        // Parsed before the lock is taken, which keeps the time readers wait to the two
        // insertions.
        FeedKey key = feedKey(url);
        std::unique_lock lock(mapsMutex_);
        // A URL listed by several feeds keeps the name of the feed that wrote it last.
        maliciousURLs_.insert_or_assign(std::move(key.text), feedName);
        if (key.wholeHost) maliciousDomains_.insert_or_assign(std::move(key.host), feedName);
    }
}

void ThreatFeedManager::finishRound(Round& round) {
    // One loaded feed is enough; the others' reasons are still listed in lastRoundFailures_.
    const bool success = round.successes.load() > 0;
    {
        std::lock_guard lock(round.failuresMutex);
        lastRoundFailures_ = round.failures;
    }
    // Feeds finish in any order; the reasons read in a fixed one.
    std::sort(lastRoundFailures_.begin(), lastRoundFailures_.end());
    const auto urlCount = maliciousURLCount();
    if (success) {
        feedStatus_ = "Loaded " + std::to_string(urlCount) + " threats";
        lastUpdateTime_ = now();
    } else {
        // Entries from earlier rounds stay in the maps, so lookups go on answering from them after
        // a failed round.
        feedStatus_ = "Failed to load";
        lastUpdateTime_.reset();
    }
    log(std::string("[ThreatFeedManager] Feed update complete. Success: ") +
        (success ? "true" : "false") + ", URLs: " + std::to_string(urlCount) +
        ", Domains: " + std::to_string(maliciousDomainCount()));
    if (round.completion) round.completion(success);
    if (round.restartsRefresh) {
        // The old timer goes first, so a repeated bootstrap does not leave two running. This
        // happens after a failed round as well, which makes the next tick the retry. Timer rounds
        // pass false and leave the timer as it is.
        refreshTimer_.reset();
        refreshTimer_ = mainQueue_.scheduleRepeating(
            refreshInterval, [this] { downloadFeeds([](bool) {}, false); });
    }
}

MaliciousURLMatch ThreatFeedManager::isURLMalicious(const std::string& url) const {
    const FeedKey key = feedKey(url);
    std::shared_lock lock(mapsMutex_);
    if (const auto exact = maliciousURLs_.find(key.text); exact != maliciousURLs_.end()) {
        return {true, exact->second};
    }
    if (const auto listed = maliciousDomains_.find(key.host); listed != maliciousDomains_.end()) {
        return {true, listed->second};
    }
    return {};
}

// Blocks for the network call and runs the completion on the calling thread before returning.
// Without a key, or when the request cannot be built or sent, the completion gets an empty
// verdict, so the check goes on without this source.
void ThreatFeedManager::checkSafeBrowsing(
    const std::string& url, const std::function<void(SafeBrowsingVerdict)>& completion) const {
    const auto key = safeBrowsingAPIKey();
    if (!key) return completion({});
    const auto encodedKey = percentEncoded(*key);
    const auto requestURL = safeBrowsingURL() + "?key=" + encodedKey;
    // The server part comes from the settings and may not form a URL.
    if (!Url::parse(requestURL)) return completion({});

    HttpClientRequest request{"POST", requestURL, {}, ""};
    try {
        request.body = safeBrowsingBody(url);
    } catch (const nlohmann::json::exception&) {
        return completion({});
    }
    request.headers.add("Content-Type", "application/json");
    auto options = clientOptions_;
    options.timeout = lookupTimeout;
    options.cancelled = cancelled_;
    const auto result = HttpClient().perform(request, options);
    if (!result.succeeded()) {
        // The key is a credential: no log line may carry it, whatever the error text quotes.
        auto error = result.error;
        replaceAll(error, *key, "<key>");
        // Error text may quote the key as typed or as it stands in the URL: "a+b" appears there as
        // "a%2Bb", which the first replacement would miss.
        replaceAll(error, encodedKey, "<key>");
        log("[ThreatFeedManager] Safe Browsing API error: " + error);
        return completion({});
    }
    // The HTTP status is not consulted; an answer without a "matches" list gives the empty
    // verdict.
    completion(readVerdict(result.response->body));
}

void ThreatFeedManager::setSafeBrowsingAPIKey(std::optional<std::string> key) {
    std::lock_guard lock(keyMutex_);
    // An empty key is stored as none, so callers need only test whether a key is present.
    if (key && key->empty()) key.reset();
    safeBrowsingAPIKey_ = std::move(key);
}

// Returns a copy made under the lock, so a check keeps using the key it started with even if the
// setting changes meanwhile.
std::optional<std::string> ThreatFeedManager::safeBrowsingAPIKey() const {
    std::lock_guard lock(keyMutex_);
    return safeBrowsingAPIKey_;
}

// Main thread only, like lastUpdateTime: both fields are written there without a lock.
std::string ThreatFeedManager::feedStatus() const { return feedStatus_; }

std::optional<TimePoint> ThreatFeedManager::lastUpdateTime() const { return lastUpdateTime_; }

// Counts distinct URLs over all rounds so far, not those of the latest round.
std::size_t ThreatFeedManager::maliciousURLCount() const {
    std::shared_lock lock(mapsMutex_);
    return maliciousURLs_.size();
}

std::size_t ThreatFeedManager::maliciousDomainCount() const {
    std::shared_lock lock(mapsMutex_);
    return maliciousDomains_.size();
}

void ThreatFeedManager::log(const std::string& line) const { kLog.verbose(line); }

}  // namespace morvalen
