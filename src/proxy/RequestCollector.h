#pragma once

#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ClientConnection.h"

namespace morvalen {

// Collects one request at a time (head and whole body) and hands it on when it has ended. Each
// request gets its own start instant, taken when its head arrives, so kept-alive requests are
// timed separately.
class RequestCollector : public RequestHandler {
public:
    explicit RequestCollector(ClientConnection& connection) : connection_(connection) {}

    void onRequestHead(http::HttpRequestHead head) override;
    void onRequestBody(std::string_view bytes) override;
    void onRequestEnd(http::HttpHeaders trailers) override;

protected:
    // A whole request has arrived. bodyBytes is empty when there was no body.
    virtual void onRequestComplete(const http::HttpRequestHead& head, std::string bodyBytes,
                                   TimePoint startTime) = 0;
    const std::optional<http::HttpRequestHead>& currentHead() const { return head_; }

    ClientConnection& connection_;

private:
    std::optional<http::HttpRequestHead> head_;
    std::string bodyBuffer_;
    TimePoint startTime_{};
};

// True when Expect asks for "100-continue" on an HTTP/1.1 request.
bool expectsContinue(const http::HttpRequestHead& head);

}  // namespace morvalen
