#include "proxy/RequestCollector.h"

namespace morvalen {

bool expectsContinue(const http::HttpRequestHead& head) {
    const bool http11 = head.version.major == 1 && head.version.minor >= 1;
    return http11 && head.headers.containsToken("Expect", "100-continue");
}

void RequestCollector::onRequestHead(http::HttpRequestHead head) {
    startTime_ = now();
    bodyBuffer_.clear();
    head_ = std::move(head);
    if (head_->method != "CONNECT" && expectsContinue(*head_)) {
        // The whole body is wanted before forwarding; tell the client to send it now.
        connection_.writeInterimResponse(100);
    }
}

void RequestCollector::onRequestBody(std::string_view bytes) { bodyBuffer_.append(bytes); }

void RequestCollector::onRequestEnd(http::HttpHeaders /*trailers*/) {
    if (!head_ || head_->method == "CONNECT") return;  // a CONNECT continues in onUpgrade
    std::string body = std::move(bodyBuffer_);
    bodyBuffer_.clear();
    onRequestComplete(*head_, std::move(body), startTime_);
}

}  // namespace morvalen
