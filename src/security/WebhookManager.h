#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// When a post that failed is tried again.
struct WebhookRetryPolicy {
    // The wait before each further try: a post is tried once more than there are waits. The
    // default gives three tries within five minutes, time-outs included.
    std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(30), std::chrono::minutes(2)};
};

// Posts alerts to the user's webhook, one at a time on a thread of its own, in the order sent.
// A post counts as delivered on a 2xx answer; any other answer or a failure to reach the server
// is tried again after the policy's waits (other posts go out meanwhile), and a post that fails
// every try is reported in one line. The auth token is a credential and never appears in a line.
class WebhookManager {
public:
    using Clock = std::chrono::steady_clock;
    // How a post ended: true after a 2xx, false once it was given up or dropped at a stop. Runs
    // on the webhook's thread.
    using Outcome = std::function<void(bool delivered)>;

    // The time-out of each try is always 10 seconds, whatever the options say; the rest of the
    // options (proxy environment, trust roots) are passed to the HTTP client as given.
    explicit WebhookManager(HttpClientOptions clientOptions = {}, WebhookRetryPolicy retries = {});
    // Stops at once (see stop).
    ~WebhookManager();
    WebhookManager(const WebhookManager&) = delete;
    WebhookManager& operator=(const WebhookManager&) = delete;

    // Does nothing when the config is disabled or has no URL (the outcome is not called); the
    // severity filter is the caller's. An invalid URL is reported and fails at once. Returns at
    // once: the POST runs on the webhook's thread.
    void send(const SecurityAlert& alert, const WebhookConfig& config, Outcome outcome = {});
    // Blocks until every post sent before the call has been delivered or given up, retries
    // included (tests).
    void waitUntilIdle();
    // Lets posts go out until the deadline, then abandons the one under way and drops the rest
    // (those waiting for a retry included), and says how many in one line: "N webhook posts not
    // sent". Blocks until then. Posts sent afterwards are not sent: their outcome is a failure.
    void stop(Clock::time_point deadline);

    // The request body: a pretty-printed JSON object of nine members.
    static std::string payload(const SecurityAlert& alert);

private:
    struct Post {
        std::string url;
        std::string authToken;
        SecurityAlert alert;
        Outcome outcome;
        std::size_t tries = 0;
    };
    // One try: nothing when delivered, else what went wrong, in words for a line.
    std::optional<std::string> tryOnce(const Post& post) const;
    void run();
    // Waits for the next post to try; nothing once the stop's deadline has passed, or the stop
    // came and nothing is left.
    std::optional<Post> nextPost(std::unique_lock<std::mutex>& lock);
    // Under mutex_: the retries that are due join the ready posts.
    void takeDueRetries(Clock::time_point now);
    bool pastDeadline(Clock::time_point now) const;
    void finish(Post& post, bool delivered);

    HttpClient client_;
    HttpClientOptions clientOptions_;
    const WebhookRetryPolicy retries_;
    // Set by stop() at its deadline: the try under way gives up.
    const std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Post> ready_;                      // in the order sent
    std::multimap<Clock::time_point, Post> waiting_;  // retries, by when they are due
    bool trying_ = false;                         // a post is under way
    bool stopping_ = false;
    Clock::time_point deadline_{};
    bool finished_ = false;                       // the thread has left its loop
    std::size_t notSent_ = 0;
    std::thread worker_;
};

}  // namespace morvalen
