#include "proxy/Http2ClientStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <asio/post.hpp>

#include "platform/AsciiCase.h"
#include "proxy/ClientConnection.h"
#include "proxy/FlowControl.h"
#include "proxy/Http2ClientSession.h"
#include "proxy/Http2Frames.h"
#include "proxy/Http2OriginStream.h"
#include "proxy/UpstreamConnection.h"

namespace morvalen {

Http2ClientStream::Http2ClientStream(std::weak_ptr<ClientConnection> connection,
                                     Http2ClientSession& session, std::int32_t id)
    : connection_(std::move(connection)),
      session_(&session),
      loop_(session.connection().loop()),
      id_(id),
      recorder_(session.connection().transactionRecorder()),
      attribution_(session.connection().attribution()) {
    requestHead_.version = {1, 1};
}

Http2ClientStream::~Http2ClientStream() {
    if (upstream_) upstream_->closeForClient("client closed");
    if (originStream_) originStream_->closeForClient("client closed");
}

Http2ClientSession* Http2ClientStream::liveSession() const {
    if (closed_ || connection_.expired()) return nullptr;
    auto connection = connection_.lock();
    return connection && connection->isActive() ? session_ : nullptr;
}

asio::io_context& Http2ClientStream::loop() { return loop_; }

ProxyContext& Http2ClientStream::context() { return session_->connection().context(); }

bool Http2ClientStream::isActive() const { return liveSession() != nullptr; }

// MARK: the request

void Http2ClientStream::addRequestField(std::string_view name, std::string_view value) {
    if (name == ":method") {
        requestHead_.method = value;
    } else if (name == ":path") {
        requestHead_.uri = value;
    } else if (name == ":authority") {
        authority_ = value;
    } else if (name.starts_with(':')) {
        return;  // :scheme is the tunnel's; :protocol is not offered
    } else if (name == "cookie") {
        // HTTP/2 may split cookies into fields of their own; HTTP/1 joins them with "; ".
        if (!cookies_.empty()) cookies_ += "; ";
        cookies_ += value;
    } else if (name == "host") {
        if (authority_.empty()) authority_ = value;
    } else if (headDelivered_) {
        requestTrailers_.add(std::string(name), std::string(value));
    } else {
        requestHead_.headers.add(std::string(name), std::string(value));
    }
}

void Http2ClientStream::deliverRequestHead() {
    headDelivered_ = true;
    auto& fields = requestHead_.headers.fields();
    fields.insert(fields.begin(), http::HttpHeader{"host", authority_});
    if (!cookies_.empty()) requestHead_.headers.add("cookie", cookies_);
    if (requestHead_.method == "CONNECT") {
        handler_->onUpgrade({});  // answered with an error: no tunnel in a tunnel
        return;
    }
    handler_->onRequestHead(requestHead_);
}

void Http2ClientStream::deliverRequestBody(std::string_view bytes) {
    if (requestHead_.method == "CONNECT" || closed_) return;
    handler_->onRequestBody(bytes);
}

void Http2ClientStream::deliverRequestEnd() {
    if (requestEnded_ || requestHead_.method == "CONNECT") return;
    requestEnded_ = true;
    handler_->onRequestEnd(std::move(requestTrailers_));
}

void Http2ClientStream::received(std::size_t bytes) {
    unconsumed_ += bytes;
    if (readingPaused_) return;
    if (auto* session = liveSession()) {
        nghttp2_session_consume(session->native(), id_, unconsumed_);
    }
    unconsumed_ = 0;
}

void Http2ClientStream::pauseReading() { readingPaused_ = true; }

void Http2ClientStream::resumeReading() {
    if (!readingPaused_) return;
    readingPaused_ = false;
    received(0);
    if (auto* session = liveSession()) session->sendPending();
}

// MARK: the response

void Http2ClientStream::writeResponseHead(const http::HttpResponseHead& head, std::string_view) {
    responseHead_ = head;
}

void Http2ClientStream::writeResponseBody(std::string_view bytes) {
    if (bodyOffset_ > 0 && bodyOffset_ == body_.size()) {
        body_.clear();
        bodyOffset_ = 0;
    }
    body_.append(bytes);
}

void Http2ClientStream::writeResponseEnd(const http::HttpHeaders& trailers) {
    bodyEnded_ = true;
    responseTrailers_ = trailers;
}

void Http2ClientStream::writeRaw(std::string_view) {
    // Nothing but HTTP crosses a stream; a caller that switched protocols closes it.
}

void Http2ClientStream::submitHead(Http2ClientSession& session) {
    http2::HeaderBlock block;
    block.add(":status", std::to_string(responseHead_->status));
    http2::addRegularFields(block, responseHead_->headers);
    headSubmitted_ = true;
    if (bodyEnded_ && bufferedBodyBytes() == 0 && responseTrailers_.empty()) {
        nghttp2_submit_response(session.native(), id_, block.data(), block.size(), nullptr);
        return;
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = this;
    provider.read_callback = [](nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                std::size_t length, std::uint32_t* flags,
                                nghttp2_data_source* source, void*) -> ssize_t {
        return static_cast<Http2ClientStream*>(source->ptr)->readBody(buffer, length, flags);
    };
    nghttp2_submit_response(session.native(), id_, block.data(), block.size(), &provider);
}

void Http2ClientStream::flush(std::function<void(bool)> onWritten) {
    auto* session = liveSession();
    if (session == nullptr) {
        if (onWritten) onWritten(false);
        return;
    }
    if (responseHead_ && !headSubmitted_) {
        submitHead(*session);
    } else if (headSubmitted_ && dataDeferred_ && (bufferedBodyBytes() > 0 || bodyEnded_)) {
        dataDeferred_ = false;
        nghttp2_session_resume_data(session->native(), id_);
    }
    session->sendSoon();
    if (onWritten) {
        asio::post(loop_, [onWritten = std::move(onWritten), weak = weak_from_this()] {
            auto self = weak.lock();
            onWritten(self && self->isActive());
        });
    }
}

ssize_t Http2ClientStream::readBody(std::uint8_t* buffer, std::size_t length,
                                    std::uint32_t* flags) {
    const std::size_t count = std::min(length, bufferedBodyBytes());
    if (count > 0) {
        std::memcpy(buffer, body_.data() + bodyOffset_, count);
        bodyOffset_ += count;
        if (bodyOffset_ == body_.size()) {
            body_.clear();
            bodyOffset_ = 0;
        }
        notifyIfDrained();
    }
    if (bufferedBodyBytes() > 0) return static_cast<ssize_t>(count);
    if (!bodyEnded_) {
        if (count > 0) return static_cast<ssize_t>(count);
        // The library answers this with RST_STREAM (INTERNAL_ERROR).
        if (resetWhenDrained_) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        dataDeferred_ = true;
        return NGHTTP2_ERR_DEFERRED;
    }
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    if (!responseTrailers_.empty()) {
        http2::HeaderBlock block;
        http2::addRegularFields(block, responseTrailers_);
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        nghttp2_submit_trailer(session_->native(), id_, block.data(), block.size());
    }
    return static_cast<ssize_t>(count);
}

void Http2ClientStream::discardUnflushed() {
    if (headSubmitted_) return;
    responseHead_.reset();
    body_.clear();
    bodyOffset_ = 0;
    bodyEnded_ = false;
    responseTrailers_ = {};
}

void Http2ClientStream::writeInterimResponse(int status) {
    auto* session = liveSession();
    if (session == nullptr) return;
    http2::HeaderBlock block;
    block.add(":status", std::to_string(status));
    nghttp2_submit_headers(session->native(), NGHTTP2_FLAG_NONE, id_, nullptr, block.data(),
                           block.size(), nullptr);
    session->sendPending();
}

bool Http2ClientStream::outputCongested() const {
    if (bufferedBodyBytes() > kOutputHighWater) return true;
    auto connection = connection_.lock();
    return connection && connection->outputCongested();
}

void Http2ClientStream::whenOutputDrains(std::function<void()> resume) {
    if (!isActive()) return;
    drainWaiter_ = std::move(resume);
    notifyIfDrained();
}

// Called from inside the session's data source: the waiter runs later on the loop, where it may
// hand the stream more bytes.
void Http2ClientStream::notifyIfDrained() {
    if (!drainWaiter_ || bufferedBodyBytes() > kOutputLowWater) return;
    auto connection = connection_.lock();
    if (connection && connection->outputCongested()) {
        connection->whenOutputDrains([weak = weak_from_this()] {
            if (auto self = std::static_pointer_cast<Http2ClientStream>(weak.lock())) {
                self->notifyIfDrained();
            }
        });
        return;
    }
    asio::post(loop_, [resume = std::exchange(drainWaiter_, nullptr)] { resume(); });
}

// MARK: lifetime

void Http2ClientStream::finishExchange(bool /*closeAfterWrite*/) {
    // The stream ends with its response; the connection carries on with the others. A request
    // body still arriving is no longer wanted.
    if (!requestEnded_ && headSubmitted_) {
        if (auto* session = liveSession()) {
            nghttp2_submit_rst_stream(session->native(), NGHTTP2_FLAG_NONE, id_, NGHTTP2_NO_ERROR);
            session->sendPending();
        }
    }
}

void Http2ClientStream::close() {
    auto* session = liveSession();
    closed_ = true;
    drainWaiter_ = nullptr;
    breakpointAnswer_ = nullptr;
    releaseUpstream("client closed");
    if (session == nullptr) return;
    // What the origin sent before it failed reaches the client before the reset does.
    if (headSubmitted_ && !bodyEnded_ && bufferedBodyBytes() > 0) {
        resetWhenDrained_ = true;
        if (std::exchange(dataDeferred_, false)) nghttp2_session_resume_data(session->native(), id_);
        session->sendSoon();
        return;
    }
    nghttp2_submit_rst_stream(session->native(), NGHTTP2_FLAG_NONE, id_, NGHTTP2_INTERNAL_ERROR);
    session->sendPending();
}

void Http2ClientStream::onStreamClosed(std::uint32_t errorCode) {
    if (closed_) return;
    closed_ = true;
    drainWaiter_ = nullptr;
    breakpointAnswer_ = nullptr;
    const bool answered = headSubmitted_ && bodyEnded_ && bufferedBodyBytes() == 0;
    if (answered && errorCode == NGHTTP2_NO_ERROR) {
        // An origin connection left clean serves the connection's next streams.
        if (upstream_) session_->keepIdleUpstream(std::move(upstream_));
        upstream_.reset();
        originStream_.reset();
        return;
    }
    releaseUpstream("client reset the stream (" + http2::errorCodeName(errorCode) + ")");
}

void Http2ClientStream::onConnectionClosed(std::string_view reason) {
    if (closed_) return;
    closed_ = true;
    drainWaiter_ = nullptr;
    breakpointAnswer_ = nullptr;
    releaseUpstream(reason);
}

void Http2ClientStream::releaseUpstream(std::string_view reason) {
    if (auto origin = std::exchange(originStream_, nullptr)) origin->closeForClient(reason);
    if (!upstream_) return;
    auto upstream = std::move(upstream_);
    upstream_.reset();
    upstream->closeForClient(reason);
}

void Http2ClientStream::holdAtBreakpoint(std::function<void()> answer) {
    breakpointAnswer_ = std::move(answer);
}

bool Http2ClientStream::releaseFromBreakpoint() {
    if (!isActive() || !breakpointAnswer_) return false;
    breakpointAnswer_ = nullptr;
    return true;
}

std::function<void()> Http2ClientStream::takeBreakpointAnswer() {
    return std::exchange(breakpointAnswer_, nullptr);
}

void Http2ClientStream::setUpstream(std::shared_ptr<UpstreamConnection> upstream) {
    if (upstream_ && upstream_ != upstream) upstream_->close();
    upstream_ = std::move(upstream);
}

std::shared_ptr<UpstreamConnection> Http2ClientStream::reusableUpstream(const UpstreamTarget& target) {
    if (upstream_ && upstream_->canCarry(target)) return upstream_;
    auto* session = liveSession();
    return session != nullptr ? session->takeIdleUpstream(target) : nullptr;
}

void Http2ClientStream::becomePipe() { close(); }

std::shared_ptr<Http2OriginSession> Http2ClientStream::http2Origin(const UpstreamTarget& target) {
    auto* session = liveSession();
    return session != nullptr ? session->http2Origin(target) : nullptr;
}

void Http2ClientStream::setOriginStream(std::shared_ptr<Http2OriginStream> stream) {
    originStream_ = std::move(stream);
}

}  // namespace morvalen
