#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/http/HttpDecoder.h"
#include "proxy/CaptureHooks.h"

namespace morvalen {

class ClientConnection;
class UpstreamConnection;

// The last stage of an upstream connection: relays the response to the client (or holds it at a
// response breakpoint), turns the body into text and records the exchange. Runs on the client's
// event loop.
class ResponseHandler final : public http::ResponsePartSink {
public:
    struct Setup {
        std::weak_ptr<ClientConnection> client;
        http::HttpRequestHead requestHead;  // target as forwarded, headers as received
        std::string requestBody;
        TimePoint startTime;
        std::optional<std::string> fullURL;
        std::uint64_t exchangeSerial = 0;
        std::shared_ptr<CaptureHooks> hooks;
        TransactionCallback onTransaction;
    };

    explicit ResponseHandler(Setup setup);

    void onResponseHead(http::HttpResponseHead head) override;
    void onResponseBody(std::string_view bytes) override;
    void onResponseEnd(http::HttpHeaders trailers) override;

    // The upstream connection failed, or closed before the response ended.
    void upstreamFailed(const std::string& reason);
    // Set by the owning upstream connection, so a breakpoint answer can find this handler.
    void setOwner(std::weak_ptr<UpstreamConnection> owner) { owner_ = std::move(owner); }
    bool responseEnded() const { return ended_; }

    // Sends a response rebuilt from recorded values (after a response breakpoint).
    void sendModifiedResponse(const http::HttpHeaders& trailers, std::optional<int> statusCode,
                              const std::optional<HeaderMap>& headers,
                              const std::optional<std::string>& body,
                              const http::HttpResponseHead& originalResponse,
                              const std::string& originalBody);

private:
    const std::string& exchangeURL() const;
    std::shared_ptr<ClientConnection> activeClient() const;
    std::string bodyText() const;
    void holdAtBreakpoint(http::HttpHeaders trailers, std::string text);
    void finishWithClient(ClientConnection& client, const http::HttpResponseHead& sentHead);
    void logTransaction(const http::HttpResponseHead& response, const std::string& responseBody);

    Setup setup_;
    std::weak_ptr<UpstreamConnection> owner_;
    std::optional<http::HttpResponseHead> responseHead_;
    std::optional<std::string> responseBody_;
    bool intercepting_ = false;  // decided once per response, when its head arrives
    bool ended_ = false;
};

// True when the client connection must close after this exchange.
bool connectionMustClose(const http::HttpRequestHead& request, const http::HttpResponseHead& response);

}  // namespace morvalen
