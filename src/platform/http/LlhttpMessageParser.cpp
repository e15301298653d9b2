#include "platform/http/LlhttpMessageParser.h"

#include <utility>

#include "platform/AsciiCase.h"

namespace morvalen::http::detail {

namespace {

bool isOws(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimOws(std::string_view text) {
    while (!text.empty() && isOws(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isOws(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A control character other than HTAB, or DEL: never allowed in a field value or reason phrase.
bool isForbiddenInText(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

bool hasForbiddenText(std::string_view text) {
    for (char c : text) {
        if (isForbiddenInText(c)) {
            return true;
        }
    }
    return false;
}

char digit(unsigned value) {
    return static_cast<char>('0' + value % 10);
}

}  // namespace

const llhttp_settings_t& LlhttpMessageParser::settings() {
    static const llhttp_settings_t instance = [] {
        llhttp_settings_t s;
        llhttp_settings_init(&s);
        s.on_message_begin = &LlhttpMessageParser::onMessageBegin;
        s.on_method = &LlhttpMessageParser::onMethod;
        s.on_url = &LlhttpMessageParser::onUrl;
        s.on_status = &LlhttpMessageParser::onStatus;
        s.on_header_field = &LlhttpMessageParser::onHeaderField;
        s.on_header_value = &LlhttpMessageParser::onHeaderValue;
        s.on_header_value_complete = &LlhttpMessageParser::onHeaderValueComplete;
        s.on_headers_complete = &LlhttpMessageParser::onHeadersComplete;
        s.on_body = &LlhttpMessageParser::onBody;
        s.on_chunk_header = &LlhttpMessageParser::onChunkHeader;
        s.on_message_complete = &LlhttpMessageParser::onMessageComplete;
        return s;
    }();
    return instance;
}

LlhttpMessageParser::LlhttpMessageParser(llhttp_type_t type, Handler& handler,
                                         DecoderLimits limits)
    : handler_(handler), limits_(limits), type_(type) {
    llhttp_init(&parser_, type, &settings());
    parser_.data = this;
}

LlhttpMessageParser& LlhttpMessageParser::self(llhttp_t* parser) {
    return *static_cast<LlhttpMessageParser*>(parser->data);
}

// Runs a callback body; an exception from the sink must not cross llhttp's C frames: it is kept
// and rethrown once llhttp_execute has returned.
template <typename Body>
int LlhttpMessageParser::guarded(llhttp_t* parser, Body&& body) {
    LlhttpMessageParser& me = self(parser);
    if (me.stopped_ == Stop::error) {
        return -1;
    }
    try {
        return std::forward<Body>(body)(me);
    } catch (...) {
        me.exception_ = std::current_exception();
        me.fail("exception thrown while handling a message part");
        return -1;
    }
}

int LlhttpMessageParser::onMessageBegin(llhttp_t* parser) {
    return guarded(parser, [](LlhttpMessageParser& me) {
        me.messageBegun_ = true;
        return 0;
    });
}

int LlhttpMessageParser::onMethod(llhttp_t* parser, const char* at, std::size_t length) {
    return guarded(parser, [=](LlhttpMessageParser& me) {
        me.method_.append(at, length);
        return 0;
    });
}

int LlhttpMessageParser::onUrl(llhttp_t* parser, const char* at, std::size_t length) {
    return guarded(parser, [=](LlhttpMessageParser& me) {
        me.target_.append(at, length);
        return 0;
    });
}

int LlhttpMessageParser::onStatus(llhttp_t* parser, const char* at, std::size_t length) {
    return guarded(parser, [=](LlhttpMessageParser& me) {
        me.reason_.append(at, length);
        return 0;
    });
}

int LlhttpMessageParser::onHeaderField(llhttp_t* parser, const char* at, std::size_t length) {
    return guarded(parser, [=](LlhttpMessageParser& me) {
        me.fieldName_.append(at, length);
        return 0;
    });
}

int LlhttpMessageParser::onHeaderValue(llhttp_t* parser, const char* at, std::size_t length) {
    return guarded(parser, [=](LlhttpMessageParser& me) {
        me.fieldValue_.append(at, length);
        return 0;
    });
}

int LlhttpMessageParser::onHeaderValueComplete(llhttp_t* parser) {
    return guarded(parser, [](LlhttpMessageParser& me) { return me.finishField() ? 0 : -1; });
}

int LlhttpMessageParser::onHeadersComplete(llhttp_t* parser) {
    return guarded(parser, [](LlhttpMessageParser& me) {
        if (!me.fieldName_.empty() && !me.finishField()) {
            return -1;
        }
        if (!me.validateHead()) {
            return -1;
        }
        me.phase_ = Phase::body;
        const bool noBody = me.handler_.onHead(me);
        if (me.stopped_ == Stop::error) {
            return -1;
        }
        return noBody ? 1 : 0;
    });
}

int LlhttpMessageParser::onBody(llhttp_t* parser, const char* at, std::size_t length) {
    return guarded(parser, [=](LlhttpMessageParser& me) {
        me.handler_.onBody(std::string_view(at, length));
        return me.stopped_ == Stop::error ? -1 : 0;
    });
}

int LlhttpMessageParser::onChunkHeader(llhttp_t* parser) {
    return guarded(parser, [](LlhttpMessageParser& me) {
        if (me.parser_.content_length != 0) {
            return 0;
        }
        // The last chunk: stop so that the trailer section is checked like a head.
        me.pauseCause_ = PauseCause::lastChunk;
        return static_cast<int>(HPE_PAUSED);
    });
}

int LlhttpMessageParser::onMessageComplete(llhttp_t* parser) {
    return guarded(parser, [](LlhttpMessageParser& me) {
        if (!me.fieldName_.empty() && !me.finishField()) {
            return -1;
        }
        me.messageBegun_ = false;
        me.handler_.onEnd(std::exchange(me.trailers_, HttpHeaders{}));
        if (me.stopped_ == Stop::error) {
            return -1;
        }
        if (me.type_ == HTTP_REQUEST && me.parser_.method == HTTP_CONNECT) {
            return 0;  // llhttp stops with HPE_PAUSED_UPGRADE right after this
        }
        me.pauseCause_ = PauseCause::messageEnd;
        return static_cast<int>(HPE_PAUSED);
    });
}

bool LlhttpMessageParser::finishField() {
    HttpHeaders& fields = phase_ == Phase::head ? headers_ : trailers_;
    std::string name = std::exchange(fieldName_, std::string{});
    std::string value = std::exchange(fieldValue_, std::string{});
    if (name.empty()) {
        fail("empty header field name");
        return false;
    }
    if (hasForbiddenText(value)) {
        fail("control character in header field value");
        return false;
    }
    if (fields.size() >= limits_.maxHeaderCount) {
        fail(phase_ == Phase::head ? "too many header fields" : "too many trailer fields");
        return false;
    }
    const std::string_view trimmed = trimOws(value);
    if (trimmed.size() != value.size()) {
        value = std::string(trimmed);
    }
    fields.add(std::move(name), std::move(value));
    return true;
}

bool LlhttpMessageParser::validateHead() {
    if (parser_.http_major != 1) {
        fail("unsupported HTTP version");
        return false;
    }
    return validateStartLine() && validateFraming();
}

bool LlhttpMessageParser::validateStartLine() {
    std::string versionText = "HTTP/";
    versionText += digit(parser_.http_major);
    versionText += '.';
    versionText += digit(parser_.http_minor);

    if (type_ == HTTP_REQUEST) {
        // method SP request-target SP HTTP-version CRLF, with single spaces.
        const std::string expected = method_ + ' ' + target_ + ' ' + versionText + "\r\n";
        if (startLine_ != expected) {
            fail("malformed request line");
            return false;
        }
        if (target_.empty() || hasForbiddenText(target_)) {
            fail("invalid request target");
            return false;
        }
        return true;
    }

    // HTTP-version SP 3DIGIT SP [reason-phrase] CRLF. A missing SP before an empty reason
    // ("HTTP/1.1 200\r\n") is tolerated: some servers send it and it is unambiguous.
    const int status = parser_.status_code;
    if (status < 100 || status > 599) {
        fail("invalid status code");
        return false;
    }
    std::string expected = versionText + ' ';
    expected += std::to_string(status);
    std::string_view line = startLine_;
    if (line.substr(0, expected.size()) != expected) {
        fail("malformed status line");
        return false;
    }
    line.remove_prefix(expected.size());
    const bool valid = (reason_.empty() && (line == "\r\n" || line == " \r\n")) ||
                       (line.size() == reason_.size() + 3 && line.front() == ' ' &&
                        line.substr(1, reason_.size()) == reason_ &&
                        line.substr(1 + reason_.size()) == "\r\n");
    if (!valid) {
        fail("malformed status line");
        return false;
    }
    if (hasForbiddenText(reason_)) {
        fail("control character in reason phrase");
        return false;
    }
    return true;
}

bool LlhttpMessageParser::validateFraming() {
    std::size_t contentLengths = 0;
    bool transferEncoding = false;
    std::size_t chunkedCount = 0;
    std::string_view lastCoding;
    for (const auto& field : headers_) {
        if (equalsIgnoringAsciiCase(field.name, "Content-Length")) {
            ++contentLengths;
        } else if (equalsIgnoringAsciiCase(field.name, "Transfer-Encoding")) {
            transferEncoding = true;
            std::string_view rest = field.value;
            while (true) {
                const auto comma = rest.find(',');
                const std::string_view coding = trimOws(rest.substr(0, comma));
                if (coding.empty()) {
                    fail("empty element in Transfer-Encoding");
                    return false;
                }
                if (equalsIgnoringAsciiCase(coding, "chunked")) {
                    ++chunkedCount;
                }
                lastCoding = coding;
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
        }
    }
    if (contentLengths > 1) {
        fail("more than one Content-Length");
        return false;
    }
    if (transferEncoding && contentLengths > 0) {
        fail("Content-Length together with Transfer-Encoding");
        return false;
    }
    if (chunkedCount > 1) {
        fail("chunked applied more than once in Transfer-Encoding");
        return false;
    }
    if (type_ == HTTP_REQUEST && transferEncoding && parser_.http_minor == 0) {
        // RFC 9112 section 6.1: the framing of such a message is faulty.
        fail("Transfer-Encoding in an HTTP/1.0 request");
        return false;
    }
    if (type_ == HTTP_REQUEST && transferEncoding && !equalsIgnoringAsciiCase(lastCoding, "chunked")) {
        fail("request Transfer-Encoding does not end in chunked");
        return false;
    }
    return true;
}

// Checks the bytes of a head or trailer section before llhttp sees them and returns how many
// may be parsed: up to (not including) the first bare LF or the first SP/HTAB that starts a
// line (obs-fold). Also records the start line.
std::size_t LlhttpMessageParser::scanSectionBytes(std::string_view slice, const char*& badReason) {
    char previous = previousByte_;
    for (std::size_t i = 0; i < slice.size(); ++i) {
        const char c = slice[i];
        if (c == '\n' && previous != '\r') {
            badReason = "bare LF line ending";
            return i;
        }
        if (isOws(c) && previous == '\n') {
            badReason = "obsolete line folding";
            return i;
        }
        // Bytes can be scanned twice (llhttp may stop before them and see them again later):
        // each is recorded once, by its position in the stream.
        if (phase_ == Phase::head && !startLineDone_ && streamOffset_ + i >= startLineEnd_) {
            startLineEnd_ = streamOffset_ + i + 1;
            startLine_ += c;
            if (c == '\n') {
                if (startLine_ == "\r\n") {
                    startLine_.clear();  // an empty line before the start line is ignored
                } else {
                    startLineDone_ = true;
                }
            }
        }
        previous = c;
    }
    return slice.size();
}

LlhttpMessageParser::Stop LlhttpMessageParser::run() {
    while (true) {
        if (stopped_ != Stop::needMore) {
            return stopped_;
        }
        const std::size_t available = buffer_.size() - offset_;
        if (available == 0) {
            compact();
            return Stop::needMore;
        }
        std::string_view slice(buffer_.data() + offset_, available);
        const Phase phaseBefore = phase_;
        const char* badReason = nullptr;
        if (phaseBefore != Phase::body) {
            if (sectionBytes_ >= limits_.maxHeadBytes) {
                fail(phaseBefore == Phase::head ? "message head too large"
                                                : "trailer section too large");
                return Stop::error;
            }
            slice = slice.substr(0, limits_.maxHeadBytes - sectionBytes_);
            slice = slice.substr(0, scanSectionBytes(slice, badReason));
            if (slice.empty()) {
                fail(badReason);
                return Stop::error;
            }
        }

        pauseCause_ = PauseCause::none;
        const llhttp_errno_t err = llhttp_execute(&parser_, slice.data(), slice.size());
        std::size_t consumed = slice.size();
        if (err != HPE_OK && llhttp_get_error_pos(&parser_) != nullptr) {
            consumed = static_cast<std::size_t>(llhttp_get_error_pos(&parser_) - slice.data());
        }
        if (exception_) {
            std::rethrow_exception(std::exchange(exception_, nullptr));
        }
        if (stopped_ == Stop::error) {
            return Stop::error;  // a check in a callback failed
        }
        if (consumed > 0) {
            previousByte_ = slice[consumed - 1];
        }
        if (phaseBefore != Phase::body && phase_ == phaseBefore) {
            sectionBytes_ += consumed;
        }
        offset_ += consumed;
        streamOffset_ += consumed;

        switch (err) {
            case HPE_OK:
                if (badReason != nullptr && phase_ != Phase::body) {
                    fail(badReason);  // the offending byte belongs to the head or trailers
                    return Stop::error;
                }
                break;
            case HPE_PAUSED:
                if (pauseCause_ == PauseCause::lastChunk) {
                    llhttp_resume(&parser_);
                    phase_ = Phase::trailers;
                    sectionBytes_ = 0;
                    break;
                }
                if (pauseCause_ == PauseCause::messageEnd) {
                    stopped_ = Stop::messageEnd;  // llhttp stays paused until continueAfterMessage()
                    return stopped_;
                }
                fail("unexpected pause");
                return Stop::error;
            case HPE_PAUSED_UPGRADE:
                if (type_ == HTTP_REQUEST && parser_.method == HTTP_CONNECT) {
                    stopped_ = Stop::tunnel;
                    return stopped_;
                }
                // An Upgrade request (not CONNECT) already reported as a complete message: its
                // successor is parsed as HTTP unless the owner takes the bytes.
                llhttp_resume_after_upgrade(&parser_);
                break;
            case HPE_PAUSED_H2_UPGRADE:
                fail("HTTP/2 connection preface is not supported");
                return Stop::error;
            default: {
                const char* reason = llhttp_get_error_reason(&parser_);
                fail(reason != nullptr && *reason != '\0' ? reason : llhttp_errno_name(err));
                return Stop::error;
            }
        }
    }
}

void LlhttpMessageParser::continueAfterMessage() {
    if (stopped_ != Stop::messageEnd) {
        return;
    }
    resetMessage();
    stopped_ = Stop::needMore;
    llhttp_resume(&parser_);
}

void LlhttpMessageParser::restart() {
    if (stopped_ == Stop::error) {
        return;
    }
    llhttp_reset(&parser_);
    resetMessage();
    stopped_ = Stop::needMore;
}

LlhttpMessageParser::Stop LlhttpMessageParser::finishInput() {
    if (stopped_ != Stop::needMore) {
        return stopped_;
    }
    if (!messageBegun_) {
        return Stop::needMore;  // between messages (llhttp may not have settled the last one)
    }
    pauseCause_ = PauseCause::none;
    const llhttp_errno_t err = llhttp_finish(&parser_);
    if (exception_) {
        std::rethrow_exception(std::exchange(exception_, nullptr));
    }
    if (stopped_ == Stop::error) {
        return Stop::error;
    }
    if (err == HPE_PAUSED && pauseCause_ == PauseCause::messageEnd) {
        stopped_ = Stop::messageEnd;  // a close-delimited body ended
        return stopped_;
    }
    if (err != HPE_OK || messageBegun_) {
        fail("connection closed before the message was complete");
        return Stop::error;
    }
    return Stop::needMore;
}

void LlhttpMessageParser::fail(std::string reason) {
    if (stopped_ == Stop::error) {
        return;
    }
    stopped_ = Stop::error;
    errorReason_ = std::move(reason);
}

std::string LlhttpMessageParser::takeBuffered() {
    std::string bytes = buffer_.substr(offset_);
    buffer_.clear();
    offset_ = 0;
    return bytes;
}

void LlhttpMessageParser::append(std::string_view bytes) {
    compact();
    buffer_.append(bytes);
}

HttpVersion LlhttpMessageParser::version() const {
    return HttpVersion{parser_.http_major, parser_.http_minor};
}

void LlhttpMessageParser::resetMessage() {
    phase_ = Phase::head;
    sectionBytes_ = 0;
    previousByte_ = '\0';  // a message never starts with LF, whatever the previous one ended with
    messageBegun_ = false;
    startLineDone_ = false;
    startLine_.clear();
    method_.clear();
    target_.clear();
    reason_.clear();
    headers_ = HttpHeaders{};
    trailers_ = HttpHeaders{};
    fieldName_.clear();
    fieldValue_.clear();
    pauseCause_ = PauseCause::none;
}

void LlhttpMessageParser::compact() {
    if (offset_ == 0) {
        return;
    }
    if (offset_ >= buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ >= 4096 && offset_ * 2 >= buffer_.size()) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
}

}  // namespace morvalen::http::detail
