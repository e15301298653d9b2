#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/http/HttpTypes.h"
#include "proxy/WebSocketFrameReader.h"
#include "proxy/WebSocketMessage.h"

namespace morvalen {

// The WebSocket terms of a 101: what each direction's reader needs to know.
struct WebSocketTerms {
    WebSocketDeflate fromClient;
    WebSocketDeflate fromOrigin;
};

// The terms when the 101 switched to WebSocket (Upgrade: websocket), or nothing.
std::optional<WebSocketTerms> webSocketTermsOf(const http::HttpResponseHead& response);

// Reads the messages of one upgraded connection from copies of the bytes relayed each way, and
// hands them on in batches (one per read). Keeps at most kMaxMessagesPerConnection messages or
// kMaxBytesPerConnection bytes of payload per connection; past either, messages are only counted.
class WebSocketCapture {
public:
    static constexpr std::uint64_t kMaxMessagesPerConnection = 100'000;
    static constexpr std::uint64_t kMaxBytesPerConnection = std::uint64_t{256} << 20;
    using BatchSink = std::function<void(std::vector<WebSocketMessage>)>;

    WebSocketCapture(Uuid transactionId, WebSocketTerms terms, BatchSink sink);

    void read(WebSocketDirection direction, std::string_view bytes);
    // For screening what the client sends: reads its bytes up to the end of the next data
    // message and returns how many that took (all of them when none ended). `text` gets the kept
    // payload of a text message that ended. Payloads sent by the client stay readable past the
    // per-connection limit, so each can still be screened.
    std::size_t readClientUntilMessage(std::string_view bytes, std::optional<std::string>& text);
    std::optional<std::uint8_t> clientMessageInProgress() const {
        return fromClient_.messageInProgress();
    }
    // The proxy closed the WebSocket with 1008 after withholding a message.
    void noteBlocked() {
        summary_.blocked = true;
        if (!summary_.closeCode) summary_.closeCode = 1008;
    }
    const WebSocketSummary& summary() const { return summary_; }

private:
    void take(WebSocketDirection direction, WebSocketMessage message);
    void noteFailure(WebSocketDirection direction, const WebSocketFrameReader& reader);
    void publish();

    Uuid transactionId_;
    BatchSink sink_;
    WebSocketFrameReader fromClient_;
    WebSocketFrameReader fromOrigin_;
    WebSocketSummary summary_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t keptMessages_ = 0;
    std::uint64_t keptBytes_ = 0;
    bool full_ = false;
    bool screening_ = false;  // the client's payloads are kept for the security check  // a limit was reached: everything from here on is only counted
    std::vector<WebSocketMessage> batch_;
};

}  // namespace morvalen
