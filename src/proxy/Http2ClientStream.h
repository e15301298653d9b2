#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nghttp2/nghttp2.h>

#include "platform/http/HttpTypes.h"
#include "proxy/ClientChannel.h"
#include "proxy/RequestHandler.h"

namespace morvalen {

class ClientConnection;
class Http2ClientSession;

// One stream of an HTTP/2 client connection as the channel of its one exchange. The request
// comes from the session's callbacks; the response is held until flush(), then handed to the
// session, whose data source reads the body from here as the stream's window allows.
class Http2ClientStream final : public ClientChannel {
public:
    Http2ClientStream(std::weak_ptr<ClientConnection> connection, Http2ClientSession& session,
                      std::int32_t id);
    ~Http2ClientStream() override;

    std::int32_t id() const { return id_; }
    void setHandler(std::unique_ptr<RequestHandler> handler) { handler_ = std::move(handler); }

    // From the session: the request as it arrives.
    void addRequestField(std::string_view name, std::string_view value);
    bool requestHeadComplete() const { return headDelivered_; }
    void deliverRequestHead();
    void deliverRequestBody(std::string_view bytes);
    void deliverRequestEnd();
    // The session received the stream's data: given back to the client's window unless paused.
    void received(std::size_t bytes);
    // The stream closed on the wire (answered, or reset by either side).
    void onStreamClosed(std::uint32_t errorCode);
    // The connection went: the exchange ends with `reason`.
    void onConnectionClosed(std::string_view reason);
    std::function<void()> takeBreakpointAnswer();
    // The session's data source.
    ssize_t readBody(std::uint8_t* buffer, std::size_t length, std::uint32_t* flags);

    // ClientChannel
    asio::io_context& loop() override;
    ProxyContext& context() override;
    bool isActive() const override;
    std::uint64_t exchangeSerial() const override { return 1; }
    std::string_view clientProtocol() const override { return "HTTP/2"; }
    TransactionCallback transactionRecorder() const override { return recorder_; }
    const std::shared_ptr<ClientAttribution>& attribution() const override { return attribution_; }
    void writeResponseHead(const http::HttpResponseHead& head, std::string_view requestMethod) override;
    void writeResponseBody(std::string_view bytes) override;
    void writeResponseEnd(const http::HttpHeaders& trailers = {}) override;
    void writeRaw(std::string_view bytes) override;
    using ClientChannel::flush;
    void flush(std::function<void(bool)> onWritten) override;
    void discardUnflushed() override;
    void writeInterimResponse(int status) override;
    bool responseStarted() const override { return headSubmitted_; }
    bool outputCongested() const override;
    void whenOutputDrains(std::function<void()> resume) override;
    void pauseReading() override;
    void resumeReading() override;
    void finishExchange(bool closeAfterWrite) override;
    void close() override;
    void holdAtBreakpoint(std::function<void()> answer) override;
    bool releaseFromBreakpoint() override;
    void setUpstream(std::shared_ptr<UpstreamConnection> upstream) override;
    std::shared_ptr<UpstreamConnection> upstream() const override { return upstream_; }
    std::shared_ptr<UpstreamConnection> reusableUpstream(const UpstreamTarget& target) override;
    void becomePipe() override;
    std::shared_ptr<Http2OriginSession> http2Origin(const UpstreamTarget& target) override;
    void setOriginStream(std::shared_ptr<Http2OriginStream> stream) override;

private:
    // The session, while the connection that owns it is alive and the stream still open.
    Http2ClientSession* liveSession() const;
    void submitHead(Http2ClientSession& session);
    std::size_t bufferedBodyBytes() const { return body_.size() - bodyOffset_; }
    void notifyIfDrained();
    void releaseUpstream(std::string_view reason);

    std::weak_ptr<ClientConnection> connection_;
    Http2ClientSession* session_;
    asio::io_context& loop_;
    std::int32_t id_;
    TransactionCallback recorder_;                    // the connection's, taken at the start
    std::shared_ptr<ClientAttribution> attribution_;  // the connection's
    std::unique_ptr<RequestHandler> handler_;

    http::HttpRequestHead requestHead_;
    http::HttpHeaders requestTrailers_;
    std::string cookies_;
    std::string authority_;
    bool headDelivered_ = false;
    bool requestEnded_ = false;
    bool readingPaused_ = false;
    std::size_t unconsumed_ = 0;  // request bytes not yet given back to the client's window

    std::optional<http::HttpResponseHead> responseHead_;
    bool headSubmitted_ = false;
    std::string body_;
    std::size_t bodyOffset_ = 0;
    bool bodyEnded_ = false;
    http::HttpHeaders responseTrailers_;
    bool dataDeferred_ = false;
    // Closed while part of the body was still to go: the reset follows its last byte.
    bool resetWhenDrained_ = false;
    bool closed_ = false;
    std::function<void()> drainWaiter_;
    std::function<void()> breakpointAnswer_;
    std::shared_ptr<UpstreamConnection> upstream_;
    std::shared_ptr<Http2OriginStream> originStream_;
};

}  // namespace morvalen
