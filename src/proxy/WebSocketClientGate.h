#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "proxy/WebSocketCapture.h"

namespace morvalen {

// While the security monitor is on, holds back each text message the client sends until the
// check has passed it: its frames go on to the origin only then, and the bytes behind it wait
// (the connection reads no more meanwhile). A blocked message is never sent; the owner closes
// the WebSocket. Binary messages and control frames pass at once; a text message longer than
// kMaxHeldBytes is let through as it comes and checked once it has ended. Lives on the
// connection's event loop; the check answers through answer(), never from within check().
class WebSocketClientGate {
public:
    static constexpr std::size_t kMaxHeldBytes = 2 * kMaxKeptWebSocketPayload;
    // Each message handed to the check carries a ticket, given back with its verdict.
    using Check = std::function<void(std::string text, std::uint64_t ticket)>;
    using Forward = std::function<void(std::string_view bytes)>;

    WebSocketClientGate(WebSocketCapture& capture, Check check, Forward forward);

    void take(std::string_view bytes);
    // The verdict on a message handed to the check. Blocking a message that was let through
    // (too long to hold) still closes: it stops whatever would follow it.
    void answer(std::uint64_t ticket, bool block);
    // A message waits for its verdict: the client's bytes should wait too.
    bool checking() const { return checking_; }
    bool blocked() const { return blocked_; }

private:
    void pump();
    void release();

    WebSocketCapture& capture_;
    Check check_;
    Forward forward_;
    std::string unread_;  // the client's bytes the capture has not read yet
    std::string held_;    // read, and held until the message they belong to is passed
    bool checking_ = false;
    bool blocked_ = false;
    bool letThrough_ = false;  // the text message under way was too long to hold
    std::uint64_t nextTicket_ = 0;
    std::uint64_t waitingFor_ = 0;  // the ticket of the message held while checking_
};

}  // namespace morvalen
