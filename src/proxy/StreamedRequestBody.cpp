#include "proxy/StreamedRequestBody.h"

#include "proxy/ClientChannel.h"
#include "proxy/ProxyContext.h"
#include "proxy/FlowControl.h"
#include "proxy/RequestBodySink.h"

namespace morvalen {

void StreamedRequestBody::append(std::string_view bytes) {
    bytesStreamed_ += bytes.size();
    if (!attached_) {
        waiting_.append(bytes);
        if (waiting_.size() > kOutputHighWater) {
            if (auto client = client_.lock()) client->pauseReading();
        }
        return;
    }
    if (auto upstream = upstream_.lock()) {
        upstream->sendBody(bytes);
        throttle();
    }
}

void StreamedRequestBody::end(http::HttpHeaders trailers) {
    ended_ = true;
    if (!attached_) {
        trailers_ = std::move(trailers);
        return;
    }
    if (auto upstream = upstream_.lock()) upstream->sendEnd(trailers);
}

void StreamedRequestBody::attach(std::shared_ptr<RequestBodySink> upstream) {
    attached_ = true;
    upstream_ = upstream;
    if (!waiting_.empty()) upstream->sendBody(waiting_);
    waiting_.clear();
    waiting_.shrink_to_fit();
    if (ended_) {
        upstream->sendEnd(trailers_);
        return;
    }
    if (auto client = client_.lock()) client->resumeReading();
    throttle();
}

void StreamedRequestBody::throttle() {
    auto upstream = upstream_.lock();
    auto client = client_.lock();
    if (!upstream || !client || !upstream->outputCongested()) return;
    client->pauseReading();
    upstream->whenOutputDrains([weak = client_] {
        if (auto connection = weak.lock()) connection->resumeReading();
    });
}

}  // namespace morvalen
