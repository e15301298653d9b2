#pragma once

#include <string>

#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "session/Replay.h"
#include "session/SessionManager.h"

namespace morvalen {

// Sends replays and edited copies for a window on a background queue of its own; what comes
// back is recorded through the session like captured traffic. Destruction waits for sends in
// flight (each ends within the replay time-out).
class ReplayRunner {
public:
    explicit ReplayRunner(SessionManager& session);
    ~ReplayRunner() { queue_.waitUntilIdle(); }
    ReplayRunner(const ReplayRunner&) = delete;
    ReplayRunner& operator=(const ReplayRunner&) = delete;

    // Both return at once.
    void replay(const Transaction& transaction) { replayTransaction(services_, transaction); }
    void send(std::string method, std::string url, http::HttpHeaders headers, std::string body) {
        performRequest(services_, std::move(method), std::move(url), std::move(headers),
                       std::move(body));
    }

private:
    HttpClient client_;
    DispatchQueue queue_{"com.morvalen.replay"};
    ReplayServices services_;
};

}  // namespace morvalen
