#include <utility>

#include "platform/http/HttpDecoder.h"
#include "platform/http/LlhttpMessageParser.h"

namespace morvalen::http {

namespace {

DecodeStatus toStatus(detail::LlhttpMessageParser::Stop stop) {
    using Stop = detail::LlhttpMessageParser::Stop;
    switch (stop) {
        case Stop::needMore: return DecodeStatus::needMore;
        case Stop::messageEnd: return DecodeStatus::messageComplete;
        case Stop::tunnel: return DecodeStatus::upgraded;
        case Stop::error: break;
    }
    return DecodeStatus::error;
}

}  // namespace

struct HttpRequestDecoder::Impl final : detail::LlhttpMessageParser::Handler {
    Impl(RequestPartSink& partSink, DecoderLimits limits)
        : sink(partSink), parser(HTTP_REQUEST, *this, limits) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() = default;

    bool onHead(detail::LlhttpMessageParser& p) override {
        HttpRequestHead head;
        head.method = std::move(p.method());
        head.uri = std::move(p.target());
        head.version = p.version();
        head.headers = std::move(p.headers());
        sink.onRequestHead(std::move(head));
        return false;  // a request's body is framed by its headers alone; CONNECT is llhttp's
    }
    void onBody(std::string_view bytes) override { sink.onRequestBody(bytes); }
    void onEnd(HttpHeaders trailers) override { sink.onRequestEnd(std::move(trailers)); }

    // After parsing stopped: once the client has closed, running out of bytes mid-message is an
    // error.
    DecodeStatus settle(detail::LlhttpMessageParser::Stop stop) {
        if (stop == detail::LlhttpMessageParser::Stop::needMore && clientClosed) {
            stop = parser.finishInput();
        }
        return toStatus(stop);
    }

    RequestPartSink& sink;
    detail::LlhttpMessageParser parser;
    bool clientClosed = false;
};

HttpRequestDecoder::HttpRequestDecoder(RequestPartSink& sink, DecoderLimits limits)
    : impl_(std::make_unique<Impl>(sink, limits)) {}

HttpRequestDecoder::~HttpRequestDecoder() = default;

DecodeStatus HttpRequestDecoder::feed(std::string_view bytes) {
    if (impl_->parser.failed()) {
        return DecodeStatus::error;
    }
    impl_->parser.append(bytes);
    return impl_->settle(impl_->parser.run());
}

DecodeStatus HttpRequestDecoder::resume() {
    impl_->parser.continueAfterMessage();
    return impl_->settle(impl_->parser.run());
}

// While a complete message waits for resume(), finish() returns messageComplete; the close is
// remembered and judged when resume() has parsed what is still buffered.
DecodeStatus HttpRequestDecoder::finish() {
    impl_->clientClosed = true;
    return impl_->settle(impl_->parser.run());
}

std::string HttpRequestDecoder::takeBufferedBytes() {
    return impl_->parser.takeBuffered();
}

bool HttpRequestDecoder::hasBufferedBytes() const {
    return impl_->parser.hasBuffered();
}

const std::string& HttpRequestDecoder::errorReason() const {
    return impl_->parser.errorReason();
}

}  // namespace morvalen::http
