#include <utility>

#include "platform/http/HttpDecoder.h"
#include "platform/http/LlhttpMessageParser.h"

namespace morvalen::http {

struct HttpResponseDecoder::Impl final : detail::LlhttpMessageParser::Handler {
    using Stop = detail::LlhttpMessageParser::Stop;

    Impl(ResponsePartSink& partSink, DecoderLimits limits)
        : sink(partSink), parser(HTTP_RESPONSE, *this, limits) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() = default;

    bool onHead(detail::LlhttpMessageParser& p) override {
        const int status = p.statusCode();
        if (status >= 100 && status < 200 && status != 101) {
            interim = true;  // 100 Continue, 102, 103...: skipped, the final response follows
            return true;
        }
        HttpResponseHead head;
        head.version = p.version();
        head.status = status;
        head.reason = std::move(p.reason());
        head.headers = std::move(p.headers());
        inMessage = true;
        sink.onResponseHead(std::move(head));
        // RFC 9112 section 6.3: no content after HEAD, 1xx, 204, 304, or a 2xx to CONNECT.
        return requestMethod == "HEAD" || status < 200 || status == 204 || status == 304 ||
               (requestMethod == "CONNECT" && status >= 200 && status < 300);
    }
    void onBody(std::string_view bytes) override {
        if (!interim) {
            sink.onResponseBody(bytes);
        }
    }
    void onEnd(HttpHeaders trailers) override {
        if (interim) {
            return;
        }
        inMessage = false;
        sink.onResponseEnd(std::move(trailers));
    }

    DecodeStatus settle(Stop stop) {
        while (stop == Stop::messageEnd && interim) {
            interim = false;
            parser.restart();  // the final response follows on the same stream
            stop = parser.run();
        }
        switch (stop) {
            case Stop::needMore: return DecodeStatus::needMore;
            case Stop::messageEnd:
                complete = true;
                return DecodeStatus::messageComplete;
            case Stop::tunnel:  // not produced for responses
            case Stop::error: break;
        }
        return DecodeStatus::error;
    }

    ResponsePartSink& sink;
    detail::LlhttpMessageParser parser;
    std::string requestMethod = "GET";
    bool interim = false;
    bool inMessage = false;
    bool complete = false;
};

HttpResponseDecoder::HttpResponseDecoder(ResponsePartSink& sink, DecoderLimits limits)
    : impl_(std::make_unique<Impl>(sink, limits)) {}

HttpResponseDecoder::~HttpResponseDecoder() = default;

// Called before the response comes. Called again after a complete response, it starts on the
// next response of the same stream (with the bytes kept since).
void HttpResponseDecoder::expectResponseTo(std::string_view requestMethod) {
    impl_->requestMethod = std::string(requestMethod);
    if (impl_->complete) {
        impl_->complete = false;
        impl_->parser.restart();
    }
}

// After the final response, further bytes are kept unparsed (takeBufferedBytes()).
DecodeStatus HttpResponseDecoder::feed(std::string_view bytes) {
    if (impl_->parser.failed()) {
        return DecodeStatus::error;
    }
    impl_->parser.append(bytes);
    if (impl_->complete) {
        return DecodeStatus::messageComplete;
    }
    return impl_->settle(impl_->parser.run());
}

DecodeStatus HttpResponseDecoder::finish() {
    if (impl_->parser.failed()) {
        return DecodeStatus::error;
    }
    if (impl_->complete) {
        return DecodeStatus::messageComplete;
    }
    DecodeStatus status = impl_->settle(impl_->parser.run());
    if (status != DecodeStatus::needMore) {
        return status;
    }
    status = impl_->settle(impl_->parser.finishInput());
    if (status == DecodeStatus::needMore) {
        impl_->parser.fail("connection closed before a response");
        return DecodeStatus::error;
    }
    return status;
}

bool HttpResponseDecoder::inMessage() const {
    return impl_->inMessage;
}

std::string HttpResponseDecoder::takeBufferedBytes() {
    return impl_->parser.takeBuffered();
}

bool HttpResponseDecoder::hasBufferedBytes() const {
    return impl_->parser.hasBuffered();
}

const std::string& HttpResponseDecoder::errorReason() const {
    return impl_->parser.errorReason();
}

}  // namespace morvalen::http
