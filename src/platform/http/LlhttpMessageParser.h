#pragma once

// Internal glue between llhttp (compiled strict) and the request/response decoders. Not part of
// the public interface: include only from the decoders' .cpp files.

#include <llhttp.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "platform/http/HttpDecoder.h"
#include "platform/http/HttpTypes.h"

namespace morvalen::http::detail {

// Owns one llhttp parser and the bytes not parsed yet. It collects the head and trailer fields
// (llhttp hands them out in pieces), enforces the limits, and adds the checks llhttp 8.1 strict
// does not make:
//   - bare LF as a line end anywhere in the head or the trailer section (llhttp accepts it after
//     the start line, at the end of the head and at the end of the trailers),
//   - obs-fold (a line starting with SP/HTAB) in the head or trailers,
//   - extra or missing spaces in the request line, a malformed status line, a status outside
//     100..599, HTTP versions other than 1.x,
//   - empty field names, control characters in field values,
//   - more than one Content-Length (even identical), Content-Length with Transfer-Encoding,
//   - empty elements or a repeated "chunked" in Transfer-Encoding; for requests a
//     Transfer-Encoding whose last coding is not chunked, or any in an HTTP/1.0 request.
// It stops (llhttp pause) after every message so that the owner decides what comes next.
class LlhttpMessageParser {
public:
    class Handler {
    public:
        // The head is complete and valid (the accessors below describe it). Returns true when the
        // message has no body whatever its framing headers say. May call fail().
        virtual bool onHead(LlhttpMessageParser& parser) = 0;
        virtual void onBody(std::string_view bytes) = 0;
        virtual void onEnd(HttpHeaders trailers) = 0;

    protected:
        ~Handler() = default;
    };

    enum class Stop {
        needMore,    // every buffered byte is parsed, the message is not over
        messageEnd,  // a message ended; parsing waits for continueAfterMessage() or restart()
        tunnel,      // a CONNECT request head ended; the buffered bytes belong to the tunnel
        error,       // failed for good (errorReason())
    };

    LlhttpMessageParser(llhttp_type_t type, Handler& handler, DecoderLimits limits);
    LlhttpMessageParser(const LlhttpMessageParser&) = delete;
    LlhttpMessageParser& operator=(const LlhttpMessageParser&) = delete;

    void append(std::string_view bytes);
    // Parses the buffered bytes until one of the stops. Sink exceptions propagate (the parser is
    // failed afterwards).
    Stop run();
    // After messageEnd: the next message follows on the same stream (llhttp's own state kept).
    void continueAfterMessage();
    // Starts over with a fresh llhttp state (the buffered bytes are kept).
    void restart();
    // The peer closed. Ends a close-delimited message (Stop::messageEnd); otherwise returns
    // needMore when nothing was in progress and error when a message was cut short.
    Stop finishInput();

    bool messageInProgress() const { return messageBegun_; }
    bool failed() const { return stopped_ == Stop::error; }
    Stop stoppedAt() const { return stopped_; }
    void fail(std::string reason);
    const std::string& errorReason() const { return errorReason_; }

    std::string takeBuffered();
    bool hasBuffered() const { return offset_ < buffer_.size(); }

    // The head of the current message (valid from Handler::onHead on).
    std::string& method() { return method_; }
    std::string& target() { return target_; }
    std::string& reason() { return reason_; }
    HttpHeaders& headers() { return headers_; }
    HttpVersion version() const;
    int statusCode() const { return parser_.status_code; }

private:
    enum class Phase { head, body, trailers };
    enum class PauseCause { none, lastChunk, messageEnd };

    static const llhttp_settings_t& settings();
    static LlhttpMessageParser& self(llhttp_t* parser);
    template <typename Body>
    static int guarded(llhttp_t* parser, Body&& body);

    static int onMessageBegin(llhttp_t* parser);
    static int onMethod(llhttp_t* parser, const char* at, std::size_t length);
    static int onUrl(llhttp_t* parser, const char* at, std::size_t length);
    static int onStatus(llhttp_t* parser, const char* at, std::size_t length);
    static int onHeaderField(llhttp_t* parser, const char* at, std::size_t length);
    static int onHeaderValue(llhttp_t* parser, const char* at, std::size_t length);
    static int onHeaderValueComplete(llhttp_t* parser);
    static int onHeadersComplete(llhttp_t* parser);
    static int onBody(llhttp_t* parser, const char* at, std::size_t length);
    static int onChunkHeader(llhttp_t* parser);
    static int onMessageComplete(llhttp_t* parser);

    bool finishField();
    bool validateHead();
    bool validateStartLine();
    bool validateFraming();
    void resetMessage();
    std::size_t scanSectionBytes(std::string_view slice, const char*& badReason);
    void compact();

    llhttp_t parser_{};
    Handler& handler_;
    DecoderLimits limits_;
    llhttp_type_t type_;

    std::string buffer_;
    std::size_t offset_ = 0;        // start of the bytes not parsed yet in buffer_
    std::uint64_t streamOffset_ = 0;  // bytes parsed since the start of the stream
    std::uint64_t startLineEnd_ = 0;  // stream position after the last start-line byte recorded

    Stop stopped_ = Stop::needMore;  // needMore while parsing may go on
    std::string errorReason_;
    std::exception_ptr exception_;
    PauseCause pauseCause_ = PauseCause::none;

    // Per message.
    Phase phase_ = Phase::head;
    std::size_t sectionBytes_ = 0;  // bytes of the head (or trailer section) so far
    char previousByte_ = '\0';      // last byte handed to llhttp
    bool messageBegun_ = false;
    bool startLineDone_ = false;
    std::string startLine_;
    std::string method_;
    std::string target_;
    std::string reason_;
    HttpHeaders headers_;
    HttpHeaders trailers_;
    std::string fieldName_;
    std::string fieldValue_;
};

}  // namespace morvalen::http::detail
