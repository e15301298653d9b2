#include "proxy/WebSocketClientGate.h"

namespace morvalen {

WebSocketClientGate::WebSocketClientGate(WebSocketCapture& capture, Check check, Forward forward)
    : capture_(capture), check_(std::move(check)), forward_(std::move(forward)) {}

void WebSocketClientGate::take(std::string_view bytes) {
    if (blocked_) return;
    unread_.append(bytes);
    pump();
}

void WebSocketClientGate::pump() {
    while (!checking_ && !blocked_ && !unread_.empty()) {
        std::optional<std::string> text;
        const std::size_t read = capture_.readClientUntilMessage(unread_, text);
        held_.append(unread_, 0, read);
        unread_.erase(0, read);
        if (text) {
            if (letThrough_) {
                // Already on its way: checked for the alert only.
                letThrough_ = false;
                release();
                check_(std::move(*text), nextTicket_++);
                continue;
            }
            checking_ = true;
            waitingFor_ = nextTicket_++;
            check_(std::move(*text), waitingFor_);
            return;
        }
        const bool textUnderWay = capture_.clientMessageInProgress() == websocket_opcode::text;
        if (!textUnderWay || letThrough_ || held_.size() > kMaxHeldBytes) {
            letThrough_ = textUnderWay;
            release();
        }
    }
}

void WebSocketClientGate::answer(std::uint64_t ticket, bool block) {
    if (blocked_) return;
    if (block) {
        blocked_ = true;
        checking_ = false;
        held_ = std::string();
        unread_ = std::string();
        return;
    }
    if (!checking_ || ticket != waitingFor_) return;  // a message let through: nothing waits
    checking_ = false;
    release();
    pump();
}

void WebSocketClientGate::release() {
    if (held_.empty()) return;
    forward_(held_);
    held_.clear();
}

}  // namespace morvalen
