#include "proxy/WebSocketCapture.h"

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The parameters of the first permessage-deflate offer the 101 accepted.
std::optional<std::vector<std::string_view>> deflateParameters(const http::HttpHeaders& headers) {
    for (const auto& field : headers) {
        if (!equalsIgnoringAsciiCase(field.name, "Sec-WebSocket-Extensions")) continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view element = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::vector<std::string_view> parts;
            while (true) {
                const std::size_t semicolon = element.find(';');
                parts.push_back(trim(element.substr(0, semicolon)));
                if (semicolon == std::string_view::npos) break;
                element.remove_prefix(semicolon + 1);
            }
            if (equalsIgnoringAsciiCase(parts.front(), "permessage-deflate")) {
                parts.erase(parts.begin());
                return parts;
            }
        }
    }
    return std::nullopt;
}

bool hasParameter(const std::vector<std::string_view>& parameters, std::string_view name) {
    for (std::string_view parameter : parameters) {
        if (equalsIgnoringAsciiCase(trim(parameter.substr(0, parameter.find('='))), name)) return true;
    }
    return false;
}

}  // namespace

std::optional<WebSocketTerms> webSocketTermsOf(const http::HttpResponseHead& response) {
    if (response.status != 101 || !response.headers.containsToken("Upgrade", "websocket")) {
        return std::nullopt;
    }
    WebSocketTerms terms;
    if (auto parameters = deflateParameters(response.headers)) {
        terms.fromClient = {true, hasParameter(*parameters, "client_no_context_takeover")};
        terms.fromOrigin = {true, hasParameter(*parameters, "server_no_context_takeover")};
    }
    return terms;
}

WebSocketCapture::WebSocketCapture(Uuid transactionId, WebSocketTerms terms, BatchSink sink)
    : transactionId_(transactionId),
      sink_(std::move(sink)),
      fromClient_(terms.fromClient),
      fromOrigin_(terms.fromOrigin) {
    summary_.deflate = terms.fromClient.agreed;
}

void WebSocketCapture::read(WebSocketDirection direction, std::string_view bytes) {
    WebSocketFrameReader& reader =
        direction == WebSocketDirection::sent ? fromClient_ : fromOrigin_;
    if (reader.failed()) return;
    reader.feed(bytes, [&](WebSocketMessage message) { take(direction, std::move(message)); });
    noteFailure(direction, reader);
    publish();
}

std::size_t WebSocketCapture::readClientUntilMessage(std::string_view bytes,
                                                     std::optional<std::string>& text) {
    screening_ = true;
    text.reset();
    if (fromClient_.failed()) return bytes.size();
    const std::size_t consumed = fromClient_.feedUntilMessage(bytes, [&](WebSocketMessage message) {
        if (message.opcode == websocket_opcode::text) text = message.payload;
        take(WebSocketDirection::sent, std::move(message));
    });
    noteFailure(WebSocketDirection::sent, fromClient_);
    publish();
    return consumed;
}

void WebSocketCapture::noteFailure(WebSocketDirection direction, const WebSocketFrameReader& reader) {
    if (!reader.failed() || !summary_.captureError.empty()) return;
    summary_.captureError =
        std::string(direction == WebSocketDirection::sent ? "the client sent " : "the origin sent ") +
        reader.error() + "; messages after it were not captured";
}

void WebSocketCapture::publish() {
    if (batch_.empty() || !sink_) return;
    std::vector<WebSocketMessage> batch;
    batch.swap(batch_);
    sink_(std::move(batch));
}

void WebSocketCapture::take(WebSocketDirection direction, WebSocketMessage message) {
    if (!message.isControl()) {
        if (direction == WebSocketDirection::sent) {
            ++summary_.sentMessages;
            summary_.sentBytes += message.length;
        } else {
            ++summary_.receivedMessages;
            summary_.receivedBytes += message.length;
        }
    }
    if (!summary_.closeCode) summary_.closeCode = message.closeCode();
    if (full_ || keptMessages_ >= kMaxMessagesPerConnection ||
        keptBytes_ + message.payload.size() > kMaxBytesPerConnection) {
        full_ = true;
        ++summary_.messagesLeftOut;
        // Nothing more is kept: the readers need not hold payloads any longer.
        if (!screening_) fromClient_.stopKeepingPayloads();
        fromOrigin_.stopKeepingPayloads();
        return;
    }
    ++keptMessages_;
    keptBytes_ += message.payload.size();
    message.transactionId = transactionId_;
    message.sequence = nextSequence_++;
    message.time = now();
    message.direction = direction;
    batch_.push_back(std::move(message));
}

}  // namespace morvalen
