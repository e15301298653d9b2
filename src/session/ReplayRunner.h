#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "session/Replay.h"

namespace morvalen {

// Sends replays and edited copies for a window, several at once on background threads of its
// own; what comes back goes to `record` (the session's intake) like captured traffic. Closing
// cancels the sends still waiting on their origin (they record nothing) and returns within about
// a second, however slow the origins are.
class ReplayRunner {
public:
    // Replays beyond this many at once wait for one to finish.
    static constexpr std::size_t kParallelReplays = 6;

    explicit ReplayRunner(std::function<void(Transaction)> record);
    ~ReplayRunner();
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
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue queue_{"com.morvalen.replay", DispatchQueue::Kind::concurrent, kParallelReplays};
    ReplayServices services_;
};

}  // namespace morvalen
