#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nghttp2/nghttp2.h>

#include "platform/http/HttpTypes.h"
#include "proxy/RequestBodySink.h"
#include "proxy/ResponseOwner.h"

namespace morvalen {

class Http2OriginSession;
class ResponseHandler;
struct UpstreamFailure;

// One exchange's stream on an HTTP/2 origin connection: the request body goes out through the
// stream's data source as the origin's window allows; the response goes to the exchange's
// ResponseHandler, and what was relayed is given back to the origin's window only once the
// client has taken it, so a slow client slows the origin's stream instead of growing a buffer.
class Http2OriginStream final : public ResponseOwner,
                                public RequestBodySink,
                                public std::enable_shared_from_this<Http2OriginStream> {
public:
    Http2OriginStream(std::weak_ptr<Http2OriginSession> session,
                      std::unique_ptr<ResponseHandler> handler);
    ~Http2OriginStream() override;

    void setId(std::int32_t id) { id_ = id; }
    // How to send the request again on another connection, should the origin refuse the stream
    // unprocessed (REFUSED_STREAM, as after its GOAWAY): the handler goes with it. Used once.
    using Restart = std::function<void(std::unique_ptr<ResponseHandler>)>;
    void setRestart(Restart restart) { restart_ = std::move(restart); }
    std::int32_t id() const { return id_; }

    // RequestBodySink
    void sendBody(std::string_view bytes) override;
    void sendEnd(const http::HttpHeaders& trailers) override;
    bool outputCongested() const override;
    void whenOutputDrains(std::function<void()> resume) override;
    ssize_t readRequestBody(std::uint8_t* buffer, std::size_t length, std::uint32_t* flags);

    // ResponseOwner
    ResponseHandler* currentResponseHandler() override { return handler_.get(); }

    // From the session.
    void addResponseField(std::string_view name, std::string_view value);
    void onHeadersEnd(bool endStream);
    void onData(std::string_view bytes);
    void onClosed(std::uint32_t errorCode);
    void fail(const UpstreamFailure& failure);

    // The client's side went: the stream is reset and the exchange recorded with `reason`.
    void closeForClient(std::string_view reason);

private:
    void consumeWhenClientDrains();

    std::weak_ptr<Http2OriginSession> session_;
    bool closed_ = false;
    std::unique_ptr<ResponseHandler> handler_;
    std::int32_t id_ = -1;

    std::string body_;
    std::size_t bodyOffset_ = 0;
    bool bodyEnded_ = false;
    http::HttpHeaders requestTrailers_;
    bool dataDeferred_ = false;
    std::function<void()> drainWaiter_;

    std::optional<int> status_;
    http::HttpHeaders fields_;
    bool headDelivered_ = false;
    bool ended_ = false;
    std::size_t unconsumed_ = 0;
    bool waitingForClient_ = false;
    Restart restart_;
};

}  // namespace morvalen
