#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/steady_timer.hpp>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpDecoder.h"
#include "proxy/BodyDecoders.h"
#include "proxy/CaptureHooks.h"
#include "proxy/ExchangeRules.h"
#include "proxy/OwnPages.h"
#include "proxy/ResponseOwner.h"
#include "proxy/WebSocketCapture.h"
#include "proxy/WebSocketClientGate.h"

namespace morvalen {

class ClientChannel;
class StreamedRequestBody;
class UpstreamConnection;

// Why an upstream connection gave up; the text goes into the answer and the verbose line.
struct UpstreamFailure {
    enum class Kind { other, proxyItself, timedOut };
    Kind kind = Kind::other;
    std::string message;

    // 504 for an origin that never answered, 502 for every other failure.
    int answerStatus() const { return kind == Kind::timedOut ? 504 : 502; }
};

// The last stage of an upstream connection: relays the response to the client as it arrives
// (or holds it at a response breakpoint), keeps its first 64 MiB as text for the record and
// records the exchange. Runs on the client's event loop.
class ResponseHandler final : public http::ResponsePartSink {
public:
    struct Setup {
        std::weak_ptr<ClientChannel> client;
        http::HttpRequestHead requestHead;  // as the client sent it, or as edited: the record's
        std::string requestBody;            // the record's bytes of the request body
        BodyCut requestBodyCut = BodyCut::none;
        std::uint64_t requestBodyCollectedSize = 0;  // before a streamed rest
        std::string recordURL;
        Uuid transactionId;
        TimePoint startTime;
        std::uint64_t exchangeSerial = 0;
        bool upgradeRequested = false;      // the request asked for a protocol switch
        std::shared_ptr<StreamedRequestBody> streamedBody;  // a request body still arriving
        std::shared_ptr<CaptureHooks> hooks;
        TransactionCallback onTransaction;
        std::string clientProtocol = "HTTP/1.1";  // what the client spoke, for the record
        std::string originProtocol = "HTTP/1.1";  // what the origin spoke
        std::vector<std::string> rulesActed;  // the rules that changed the request
        std::shared_ptr<const ResponseRules> responseRules;  // what they do to the response
    };

    explicit ResponseHandler(Setup setup);

    void onResponseHead(http::HttpResponseHead head) override;
    void onResponseBody(std::string_view bytes) override;
    void onResponseEnd(http::HttpHeaders trailers) override;

    // The upstream connection failed, or closed before the response ended.
    void upstreamFailed(const UpstreamFailure& failure);
    // The client's connection ended while this exchange was open (the client went, or the proxy
    // is stopping): the exchange is recorded with that reason and the bytes that passed.
    void clientClosed(std::string_view reason);
    // Set by what carries the response, so a breakpoint answer can find this handler.
    void setOwner(std::weak_ptr<ResponseOwner> owner) { owner_ = std::move(owner); }
    bool responseEnded() const { return ended_; }
    // The origin answered 101: the connections become a byte pipe.
    bool switchedProtocols() const { return switching_; }
    // The client connection while it is still on this exchange.
    std::shared_ptr<ClientChannel> client() const;
    // Sends what the relay wrote since the last read from the origin.
    void flushClient();
    // Copies of the bytes piped each way after a 101; a WebSocket's messages are read from them.
    void pipedFromClient(std::string_view bytes);
    void pipedFromOrigin(std::string_view bytes);
    // The pipe closed: a WebSocket exchange is recorded again with what passed over it.
    void pipeEnded();
    // With the security monitor on, what the client sends over a WebSocket is screened here
    // instead (see WebSocketClientGate); it reaches the origin through relayToOrigin.
    bool screensClientMessages() const { return gate_ != nullptr; }
    void screenFromClient(std::string_view bytes);
    // A message waits for its check (or was blocked): the client's bytes wait too.
    bool holdingClientBytes() const { return gate_ && (gate_->checking() || gate_->blocked()); }
    // A throttled response has bytes waiting for their time: the origin is read from again only
    // once they have gone out, when `resume` is called (true then; false: read on at once).
    bool waitForPace(std::function<void()> resume);

private:
    void holdAtBreakpoint(http::HttpHeaders trailers, RecordedResponseBody recorded);
    void answerBreakpoint(const ModifiedRequest& modified, const http::HttpHeaders& trailers,
                          const RecordedResponseBody& original);
    void releaseHeldResponse();
    void finishResponse(http::HttpHeaders trailers);
    // Response rules: header edits on the head, body replacements once the body is whole.
    void applyResponseHeaderRules();
    void rewriteBody();
    void noteRewriteSkipped(const std::string& why);
    // A throttled response's bytes go to the client at the rule's rate.
    void relayBody(std::string_view bytes);
    void schedulePace();
    void releasePaced();
    bool sendResponse(ClientChannel& client, const http::HttpResponseHead& head,
                      std::string_view body, const http::HttpHeaders& trailers);
    http::HttpResponseHead relayHead(const http::HttpResponseHead& head) const;
    bool clientMustClose(const http::HttpResponseHead& head) const;
    void finishWithClient(ClientChannel& client, const http::HttpResponseHead& sentHead);
    // What the record keeps of the body; with mayTakeBody the held bytes may become it.
    RecordedResponseBody recordedBody(bool mayTakeBody);
    void logTransaction(const http::HttpResponseHead& response, RecordedResponseBody body,
                        std::uint64_t bodyWireSize);
    // What the record says of the response; an error marks an exchange that ended early.
    struct ResponseRecord {
        std::optional<int> status;
        http::HttpHeaders headers;
        RecordedResponseBody body;
        std::optional<std::uint64_t> bodyWireSize;
        std::string error;
        bool inProgress = false;
        std::optional<WebSocketSummary> webSocket;
    };
    void record(ResponseRecord response);
    void startWebSocketCapture(const WebSocketTerms& terms);
    ResponseRecord webSocketRecord(bool open) const;
    void checkClientMessage(std::string text, std::uint64_t ticket);
    void answerClientMessageCheck(std::uint64_t ticket, bool block);
    void closeBlockedWebSocket();
    // Records the exchange with what passed so far, once, as ended by `error`.
    void recordFailure(std::string error);
    // A response still arriving a second after its head is listed then, and again at its end.
    void listStreamLater(ClientChannel& client);
    void listStream();

    Setup setup_;
    std::weak_ptr<ResponseOwner> owner_;
    std::optional<http::HttpResponseHead> responseHead_;
    std::string body_;            // the first bytes of the body, for the record and a breakpoint
    bool bodyTruncated_ = false;
    http::HttpHeaders responseTrailers_;  // what ended the response, for the record
    std::uint64_t bodyWireBytes_ = 0;  // every body byte the origin sent
    bool holding_ = false;        // decided once per response, when its head arrives
    bool rewriting_ = false;      // a body rule needs the whole body before anything is sent
    std::string paced_;           // bytes of a throttled response waiting for their time
    std::uint64_t pacedSent_ = 0;
    std::chrono::steady_clock::time_point paceStart_;
    std::unique_ptr<asio::steady_timer> paceTimer_;
    std::function<void()> paceWaiter_;
    std::optional<http::HttpHeaders> endAfterPace_;  // the end arrived before the paced bytes left
    bool switching_ = false;
    bool ended_ = false;
    bool recorded_ = false;       // the record of the exchange's end was made
    std::unique_ptr<asio::steady_timer> streamTimer_;
    std::unique_ptr<WebSocketCapture> webSocket_;  // after a 101 to WebSocket
    std::unique_ptr<WebSocketClientGate> gate_;    // reads webSocket_; declared after it
};

// True when the client asked to close its connection after this exchange.
bool connectionMustClose(const http::HttpRequestHead& request);

}  // namespace morvalen
