/*
 * Delivers alerts as JSON over HTTP from one worker thread. send() queues a post in ready_; run()
 * takes it through nextPost(), tries it with the lock released, then either tells its outcome or
 * parks it in waiting_ until its retry is due. mutex_ guards both queues and the state flags, and
 * changed_ is notified when a post arrives, a try ends, or a stop begins or completes. stop() sets
 * a deadline, raises abandoned_ if the worker has not left by then, and joins it.
 */
#include "security/WebhookManager.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/Log.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"WebhookManager"};

constexpr std::chrono::seconds kDeliveryTimeout{10};
// What a failure line quotes of the server's answer.
constexpr std::size_t kQuotedAnswerBytes = 200;

bool isAbsoluteUrl(const std::string& text) {
    const auto url = Url::parse(text);
    return url && !url->scheme.empty() && url->hasHost();
}

std::string triesText(std::size_t tries) {
    return std::to_string(tries) + (tries == 1 ? " try" : " tries");
}

// Whole seconds only, the rest is cut off: 1500 ms reads "1 s", 250 ms reads "250 ms".
std::string delayText(std::chrono::milliseconds delay) {
    if (delay >= std::chrono::seconds(1)) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count()) + " s";
    }
    return std::to_string(delay.count()) + " ms";
}

// The start of a text answer on one line, for the failure line.
std::string quotedAnswer(const std::string& body) {
    // An answer that is empty or not valid UTF-8 adds nothing to the failure line.
    if (body.empty() || !isValidUtf8(body)) return {};
    std::string quoted = body.substr(0, utf8PrefixLength(body, kQuotedAnswerBytes));
    for (char& c : quoted) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (quoted.size() < body.size()) quoted += "...";
    return " (response: " + quoted + ")";
}

}  // namespace

WebhookManager::WebhookManager(HttpClientOptions clientOptions, WebhookRetryPolicy retries)
    : clientOptions_(std::move(clientOptions)), retries_(std::move(retries)) {
    // Both options are set before the thread starts, because tryOnce() reads them without the
    // lock.
    clientOptions_.timeout = kDeliveryTimeout;
    clientOptions_.cancelled = abandoned_;
    worker_ = std::thread([this] { run(); });
}

WebhookManager::~WebhookManager() { stop(Clock::now()); }

void WebhookManager::send(const SecurityAlert& alert, const WebhookConfig& config, Outcome outcome) {
    if (!config.enabled || config.url.empty()) return;
    if (!isAbsoluteUrl(config.url)) {
        kLog.status("[WebhookManager] Invalid webhook URL: " + config.url);
        // This outcome runs on the caller's thread, before send() returns.
        if (outcome) outcome(false);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Tests finished_ rather than stopping_, so a post sent while stop() is still waiting can
        // go out before the deadline.
        if (!finished_) {
            ready_.push_back(Post{config.url, config.authToken.value_or(""), alert, std::move(outcome)});
            changed_.notify_all();
            return;
        }
    }
    // Stopped: nothing is sent any more.
    if (outcome) outcome(false);
}

void WebhookManager::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    // A post being tried is in neither queue, so trying_ has to be checked as well.
    changed_.wait(lock, [this] { return finished_ || (ready_.empty() && waiting_.empty() && !trying_); });
}

void WebhookManager::stop(Clock::time_point deadline) {
    {
        std::unique_lock lock(mutex_);
        // A repeated call returns here, which keeps the destructor from joining the thread a
        // second time after an explicit stop().
        if (stopping_) return;
        stopping_ = true;
        deadline_ = deadline;
        changed_.notify_all();
        // The thread leaves by the deadline on its own unless a try is under way: that one is
        // abandoned (libcurl notices within a second).
        if (!changed_.wait_until(lock, deadline, [this] { return finished_; })) {
            abandoned_->store(true);
        }
    }
    // Joined with the lock released, since the worker needs mutex_ to leave its loop. Once it has
    // ended, notSent_ can be read without the lock.
    worker_.join();
    if (notSent_ > 0) {
        kLog.status("[WebhookManager] " + std::to_string(notSent_) +
                    (notSent_ == 1 ? " webhook post" : " webhook posts") + " not sent");
    }
}

bool WebhookManager::pastDeadline(Clock::time_point now) const { return stopping_ && now >= deadline_; }

void WebhookManager::takeDueRetries(Clock::time_point now) {
    // The map is ordered by due time, so the loop can end at the first retry that is not due. Due
    // retries go behind the posts already in ready_.
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        ready_.push_back(std::move(waiting_.begin()->second));
        waiting_.erase(waiting_.begin());
    }
}

void WebhookManager::finish(Post& post, bool delivered) {
    if (post.outcome) post.outcome(delivered);
}

std::optional<WebhookManager::Post> WebhookManager::nextPost(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        const auto now = Clock::now();
        takeDueRetries(now);
        // Before the deadline, a stop still waits for parked retries. With a retry due in 30 s and
        // a deadline in 5 s, the wait below ends at the deadline and this line then ends the loop.
        if (pastDeadline(now) || (stopping_ && ready_.empty() && waiting_.empty())) return std::nullopt;
        if (!ready_.empty()) {
            Post post = std::move(ready_.front());
            ready_.pop_front();
            return post;
        }
        // Until a post is sent, a retry is due, or the stop's deadline passes.
        auto wake = waiting_.empty() ? Clock::time_point::max() : waiting_.begin()->first;
        if (stopping_ && deadline_ < wake) wake = deadline_;
        // The largest time point means there is nothing to wait for; converting it inside a timed
        // wait could overflow, so a plain wait is used.
        if (wake == Clock::time_point::max()) {
            changed_.wait(lock);
        } else {
            changed_.wait_until(lock, wake);
        }
    }
}

void WebhookManager::run() {
    std::unique_lock lock(mutex_);
    while (auto post = nextPost(lock)) {
        // Set while the lock from nextPost() is still held, so waitUntilIdle() cannot see the post
        // missing from both queues and take the worker for idle.
        trying_ = true;
        // send() must not block for the length of a try, so the lock is dropped here. The outcome
        // below also runs without it and may call send().
        lock.unlock();
        const auto failure = tryOnce(*post);
        ++post->tries;
        // Read once, so that the retry decision, the log line and the notSent_ count agree even if
        // stop() raises the flag meanwhile.
        const bool abandoned = abandoned_->load();
        // tries already includes this one. With the default two waits, 1 <= 2 and 2 <= 2 allow a
        // retry, while 3 <= 2 fails and the post is given up.
        const bool retry = failure && !abandoned && post->tries <= retries_.delays.size();
        if (retry) {
            kLog.verbose("[WebhookManager] Try " + std::to_string(post->tries) + " failed: " +
                         *failure + "; trying again in " + delayText(retries_.delays[post->tries - 1]));
        } else {
            if (failure && !abandoned) {
                kLog.status("[WebhookManager] Alert not delivered after " + triesText(post->tries) +
                            ": " + *failure);
            }
            finish(*post, !failure);
        }
        lock.lock();
        // The wait runs from the end of the failed try: by default 30 s after the first (index 0)
        // and 2 minutes after the second (index 1).
        if (retry) waiting_.emplace(Clock::now() + retries_.delays[post->tries - 1], std::move(*post));
        // An abandoned try got no status line above; it is counted here for the summary in stop().
        if (failure && abandoned) ++notSent_;
        // Idle only once the outcome is told.
        trying_ = false;
        changed_.notify_all();
    }
    // Moved out under the lock so the outcomes can run after it is released; an outcome that
    // called send() with mutex_ held would deadlock.
    std::vector<Post> dropped(std::make_move_iterator(ready_.begin()), std::make_move_iterator(ready_.end()));
    for (auto& [due, post] : waiting_) dropped.push_back(std::move(post));
    ready_.clear();
    waiting_.clear();
    notSent_ += dropped.size();
    // From here on send() fails new posts itself, so none can land in a queue that nobody reads.
    finished_ = true;
    changed_.notify_all();
    lock.unlock();
    for (Post& post : dropped) finish(post, false);
}

std::string WebhookManager::payload(const SecurityAlert& alert) {
    // The ordered JSON type keeps the members in the order written here. Without a transaction,
    // transaction_id is an empty string, not absent.
    nlohmann::ordered_json body = {
        {"timestamp", formatIso8601(alert.timestamp)},
        {"severity", rawValue(alert.severity)},
        {"type", rawValue(alert.type)},
        {"message", alert.message},
        {"details", alert.details},
        {"alert_id", alert.id.toString()},
        {"transaction_id", alert.transactionId ? alert.transactionId->toString() : ""},
        {"source", "morvalen-proxy"},
        {"acknowledged", alert.acknowledged},
    };
    // The text around the finding; the exchange stays in the traffic database.
    if (alert.excerpt) {
        body["excerpt"] = {{"part", rawValue(alert.excerpt->part)}, {"text", alert.excerpt->text}};
    }
    // The program that sent the request: {"pid", "name", "uid"}, or "address" for a client on
    // another machine. Not its command line: command lines carry passwords and tokens
    // (curl -u, -H "Authorization: ..."), and the payload leaves the machine.
    if (alert.client) {
        ClientProcess sender = *alert.client;
        sender.commandLine.clear();
        body["process"] = nlohmann::ordered_json::parse(encodeClientProcess(sender));
    }
    // Detector texts quote request bytes that need not be UTF-8: a replacement character is
    // better than losing the alert.
    return body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> WebhookManager::tryOnce(const Post& post) const {
    HttpClientRequest request;
    request.method = "POST";
    request.url = post.url;
    request.headers.add("Content-Type", "application/json");
    if (!post.authToken.empty()) request.headers.add("Authorization", "Bearer " + post.authToken);
    try {
        request.body = payload(post.alert);
    } catch (const std::exception&) {
        // Returned like any other failure, so an exception does not end the worker thread and the
        // post follows the same retry rules.
        return std::string("the alert could not be serialized");
    }

    const HttpClientResult result = client_.perform(request, clientOptions_);
    if (!result.succeeded()) return "webhook delivery failed: " + result.error;
    const HttpClientResponse& response = *result.response;
    if (response.status >= 200 && response.status <= 299) {
        kLog.status("[WebhookManager] Alert delivered to webhook successfully (status: " +
                    std::to_string(response.status) + ")");
        return std::nullopt;
    }
    return "webhook returned error status " + std::to_string(response.status) +
           quotedAnswer(response.body);
}

}  // namespace morvalen
