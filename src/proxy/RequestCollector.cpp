#include "proxy/RequestCollector.h"

#include "proxy/BodyDecoders.h"
#include "proxy/FlowControl.h"
#include "proxy/StreamedRequestBody.h"

namespace morvalen {

bool expectsContinue(const http::HttpRequestHead& head) {
    const bool http11 = head.version.major == 1 && head.version.minor >= 1;
    return http11 && head.headers.containsToken("Expect", "100-continue");
}

void RequestCollector::onRequestHead(http::HttpRequestHead head) {
    startTime_ = now();
    transactionId_ = Uuid::random();
    bodyBuffer_.clear();
    streamed_.reset();
    head_ = std::move(head);
    if (head_->method != "CONNECT" && expectsContinue(*head_)) {
        // The body is wanted before forwarding; tell the client to send it now.
        channel_.writeInterimResponse(100);
    }
}

void RequestCollector::onRequestBody(std::string_view bytes) {
    if (streamed_) {
        streamed_->append(bytes);
        return;
    }
    appendToKeptBody(bodyBuffer_, bytes);
    if (bodyBuffer_.size() > kMaxCollectedBodyBytes) {
        // Too large to hold: the request goes on now and the rest of its body follows it.
        streamed_ = std::make_shared<StreamedRequestBody>(channel_.weak_from_this());
        deliver({});
    }
}

void RequestCollector::onRequestEnd(http::HttpHeaders trailers) {
    if (!head_ || head_->method == "CONNECT") return;  // a CONNECT continues in onUpgrade
    if (streamed_) {
        auto streamed = std::move(streamed_);
        streamed_.reset();
        streamed->end(std::move(trailers));
        return;
    }
    deliver(std::move(trailers));
}

void RequestCollector::deliver(http::HttpHeaders trailers) {
    ForwardPlan plan;
    plan.head = *head_;
    plan.trailers = std::move(trailers);
    plan.bodyBytes = std::move(bodyBuffer_);
    bodyBuffer_.clear();
    plan.streamedBody = streamed_;
    plan.transactionId = transactionId_;
    plan.startTime = startTime_;
    plan.exchangeSerial = channel_.exchangeSerial();
    onRequestReady(std::move(plan));
}

}  // namespace morvalen
