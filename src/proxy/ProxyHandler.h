#pragma once

#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ClientConnection.h"

namespace morvalen {

struct Url;

// Collects one plain HTTP request at a time on a client connection and forwards it. Requests
// come in absolute form ("GET http://host/path HTTP/1.1"); CONNECT starts a tunnel.
class ProxyHandler : public RequestHandler {
public:
    explicit ProxyHandler(ClientConnection& connection) : connection_(connection) {}

    void onRequestHead(http::HttpRequestHead head) override;
    void onRequestBody(std::string_view bytes) override;
    void onRequestEnd(http::HttpHeaders trailers) override;
    void onUpgrade(std::string tunnelBytes) override;

private:
    void forwardRequest(const http::HttpRequestHead& head);
    void handleConnect(const http::HttpRequestHead& head, std::string tunnelBytes);
    bool namesThisProxy(const Url& url) const;

    ClientConnection& connection_;
    std::optional<http::HttpRequestHead> head_;
    std::optional<std::string> bodyBuffer_;
    TimePoint startTime_{};
};

// True when Expect asks for "100-continue" on an HTTP/1.1 request.
bool expectsContinue(const http::HttpRequestHead& head);

}  // namespace morvalen
