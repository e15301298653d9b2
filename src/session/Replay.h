#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "proxy/Transaction.h"

namespace morvalen {

inline constexpr std::chrono::seconds kReplayTimeout{60};

// What a replay needs from the session that runs it.
struct ReplayServices {
    const HttpClient& client;
    DispatchQueue& queue;  // the sends run here, off the main thread
    // The session's thread-safe intake (SessionManager::addTransaction).
    std::function<void(Transaction)> addTransaction;
    // When set and turned true, sends still waiting on their origin are abandoned within about a
    // second and record nothing; those not yet started are not sent.
    std::shared_ptr<const std::atomic<bool>> cancelled = nullptr;
};

// Sends one request and records what comes back as a new transaction through
// services.addTransaction. Returns at once; never fails towards the caller. A URL that does
// not parse records nothing. `services.client` and `services.queue` must outlive the work.
void performRequest(const ReplayServices& services, std::string method, std::string url,
                    http::HttpHeaders headers, std::string body);

// performRequest with the captured method, URL, request headers and body.
void replayTransaction(const ReplayServices& services, const Transaction& transaction);

// The blocking core of both: sends the request (60-second time-out, proxy environment
// variables honoured), prints "Replay completed: <status>" or "Replay failed: <error>" and
// returns the record, or nothing when the URL does not parse or `cancelled` turned true
// ("Replay cancelled: <url>" is printed then).
std::optional<Transaction> sendReplayRequest(
    const HttpClient& client, const std::string& method, const std::string& url,
    const http::HttpHeaders& headers, const std::string& body,
    std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);

}  // namespace morvalen
