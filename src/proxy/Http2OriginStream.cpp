#include "proxy/Http2OriginStream.h"

#include <algorithm>
#include <cstring>

#include "proxy/ClientChannel.h"
#include "proxy/FlowControl.h"
#include "proxy/Http2Frames.h"
#include "proxy/Http2OriginSession.h"
#include "proxy/ResponseHandler.h"

namespace morvalen {

Http2OriginStream::Http2OriginStream(std::weak_ptr<Http2OriginSession> session,
                                     std::unique_ptr<ResponseHandler> handler)
    : session_(std::move(session)), handler_(std::move(handler)) {}

Http2OriginStream::~Http2OriginStream() = default;

// MARK: the request body

void Http2OriginStream::sendBody(std::string_view bytes) {
    if (bytes.empty() || closed_) return;
    if (bodyOffset_ > 0 && bodyOffset_ == body_.size()) {
        body_.clear();
        bodyOffset_ = 0;
    }
    body_.append(bytes);
    if (auto session = session_.lock(); session && dataDeferred_ && id_ > 0) {
        dataDeferred_ = false;
        nghttp2_session_resume_data(session->native(), id_);
        session->sendPending();
    }
}

void Http2OriginStream::sendEnd(const http::HttpHeaders& trailers) {
    if (closed_) return;
    bodyEnded_ = true;
    requestTrailers_ = trailers;
    if (auto session = session_.lock(); session && dataDeferred_ && id_ > 0) {
        dataDeferred_ = false;
        nghttp2_session_resume_data(session->native(), id_);
        session->sendPending();
    }
}

bool Http2OriginStream::outputCongested() const {
    return body_.size() - bodyOffset_ > kOutputHighWater;
}

void Http2OriginStream::whenOutputDrains(std::function<void()> resume) {
    if (!outputCongested()) {
        resume();
        return;
    }
    drainWaiter_ = std::move(resume);
}

ssize_t Http2OriginStream::readRequestBody(std::uint8_t* buffer, std::size_t length,
                                           std::uint32_t* flags) {
    const std::size_t waiting = body_.size() - bodyOffset_;
    const std::size_t count = std::min(length, waiting);
    if (count > 0) {
        std::memcpy(buffer, body_.data() + bodyOffset_, count);
        bodyOffset_ += count;
        if (bodyOffset_ == body_.size()) {
            body_.clear();
            bodyOffset_ = 0;
        }
        if (drainWaiter_ && body_.size() - bodyOffset_ <= kOutputLowWater) {
            if (auto session = session_.lock()) {
                asio::post(session->loop(), std::exchange(drainWaiter_, nullptr));
            }
        }
    }
    if (body_.size() > bodyOffset_) return static_cast<ssize_t>(count);
    if (!bodyEnded_) {
        if (count > 0) return static_cast<ssize_t>(count);
        dataDeferred_ = true;
        return NGHTTP2_ERR_DEFERRED;
    }
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (!requestTrailers_.empty()) {
        if (auto session = session_.lock()) {
            http2::HeaderBlock block;
            http2::addRegularFields(block, requestTrailers_);
            *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
            nghttp2_submit_trailer(session->native(), id_, block.data(), block.size());
        }
    }
    return static_cast<ssize_t>(count);
}

// MARK: the response

void Http2OriginStream::addResponseField(std::string_view name, std::string_view value) {
    if (name == ":status") {
        int status = 0;
        for (char c : value) status = status * 10 + (c - '0');  // the library checked it is 3 digits
        status_ = status;
        return;
    }
    if (name.starts_with(':')) return;
    fields_.add(std::string(name), std::string(value));
}

void Http2OriginStream::onHeadersEnd(bool endStream) {
    if (ended_) return;
    if (!headDelivered_) {
        if (status_ && *status_ < 200) {
            // An interim answer: the final one follows on the same stream.
            status_.reset();
            fields_ = {};
            return;
        }
        headDelivered_ = true;
        http::HttpResponseHead head;
        head.status = status_.value_or(502);
        head.reason = std::string(http::standardReasonPhrase(head.status));
        head.version = {2, 0};
        head.headers = std::move(fields_);
        fields_ = {};
        handler_->onResponseHead(std::move(head));
        if (endStream) {
            ended_ = true;
            handler_->onResponseEnd({});
        }
        return;
    }
    // Trailers.
    if (endStream) {
        ended_ = true;
        handler_->onResponseEnd(std::move(fields_));
        fields_ = {};
    }
}

void Http2OriginStream::onData(std::string_view bytes) {
    if (!headDelivered_ || ended_) return;
    handler_->onResponseBody(bytes);
    handler_->flushClient();
    unconsumed_ += bytes.size();
    consumeWhenClientDrains();
}

// What the client has taken goes back to the origin's window; a congested client holds it.
void Http2OriginStream::consumeWhenClientDrains() {
    auto session = session_.lock();
    if (!session || closed_ || waitingForClient_ || unconsumed_ == 0) return;
    // A throttled response's window is given back only once its bytes have had their time.
    if (handler_->waitForPace([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->waitingForClient_ = false;
            self->consumeWhenClientDrains();
        })) {
        waitingForClient_ = true;
        return;
    }
    auto client = handler_->client();
    if (client && client->outputCongested()) {
        waitingForClient_ = true;
        client->whenOutputDrains([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->waitingForClient_ = false;
            self->consumeWhenClientDrains();
        });
        return;
    }
    nghttp2_session_consume(session->native(), id_, unconsumed_);
    unconsumed_ = 0;
    session->sendPending();
}

void Http2OriginStream::onClosed(std::uint32_t errorCode) {
    closed_ = true;
    drainWaiter_ = nullptr;
    if (ended_) return;
    ended_ = true;
    if (errorCode == NGHTTP2_REFUSED_STREAM && !headDelivered_ && restart_) {
        // The origin did nothing with it: it goes again on a connection that takes it.
        auto restart = std::exchange(restart_, nullptr);
        restart(std::move(handler_));
        return;
    }
    fail({UpstreamFailure::Kind::other,
          "the origin reset the stream (" + http2::errorCodeName(errorCode) + ")"});
}

void Http2OriginStream::fail(const UpstreamFailure& failure) {
    closed_ = true;
    ended_ = true;
    if (handler_) handler_->upstreamFailed(failure);
}

void Http2OriginStream::closeForClient(std::string_view reason) {
    if (closed_) return;
    closed_ = true;
    drainWaiter_ = nullptr;
    if (!ended_ && handler_) handler_->clientClosed(reason);
    if (auto session = session_.lock(); session && id_ > 0) {
        nghttp2_submit_rst_stream(session->native(), NGHTTP2_FLAG_NONE, id_, NGHTTP2_CANCEL);
        session->sendPending();
    }
}

}  // namespace morvalen
