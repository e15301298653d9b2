#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ClientChannel.h"
#include "proxy/RequestHandler.h"
#include "proxy/ForwardPlan.h"

namespace morvalen {

class StreamedRequestBody;

// Collects one request at a time and hands it on: whole when its body fits in 64 MiB, otherwise
// as soon as the first 64 MiB have arrived, with the rest streaming behind it. Each request gets
// its own start instant and transaction id when its head arrives.
class RequestCollector : public RequestHandler {
public:
    explicit RequestCollector(ClientChannel& channel) : channel_(channel) {}

    void onRequestHead(http::HttpRequestHead head) override;
    void onRequestBody(std::string_view bytes) override;
    void onRequestEnd(http::HttpHeaders trailers) override;

protected:
    // A plan with what every request shares (head, body, ids, times); the handler adds where it
    // goes. The body bytes move into the plan.
    virtual void onRequestReady(ForwardPlan plan) = 0;
    const std::optional<http::HttpRequestHead>& currentHead() const { return head_; }

    ClientChannel& channel_;

private:
    void deliver(http::HttpHeaders trailers);

    std::optional<http::HttpRequestHead> head_;
    std::string bodyBuffer_;
    std::shared_ptr<StreamedRequestBody> streamed_;
    TimePoint startTime_{};
    Uuid transactionId_;
};

// True when Expect asks for "100-continue" on an HTTP/1.1 request.
bool expectsContinue(const http::HttpRequestHead& head);

}  // namespace morvalen
