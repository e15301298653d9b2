#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"

namespace morvalen::http {

// Receives the parts of one message at a time, in order: head, zero or more body parts, end.
class RequestPartSink {
public:
    virtual ~RequestPartSink() = default;
    virtual void onRequestHead(HttpRequestHead head) = 0;
    virtual void onRequestBody(std::string_view bytes) = 0;
    virtual void onRequestEnd(HttpHeaders trailers) = 0;
};

class ResponsePartSink {
public:
    virtual ~ResponsePartSink() = default;
    virtual void onResponseHead(HttpResponseHead head) = 0;
    virtual void onResponseBody(std::string_view bytes) = 0;
    virtual void onResponseEnd(HttpHeaders trailers) = 0;
};

struct DecoderLimits {
    std::size_t maxHeadBytes = 64 * 1024;  // request/status line plus all header lines
    std::size_t maxHeaderCount = 256;
};

enum class DecodeStatus {
    needMore,         // every byte consumed; the message is not complete yet
    messageComplete,  // one message ended; later bytes stay buffered until resume()
    upgraded,         // a CONNECT head ended: later bytes belong to the tunnel (takeBufferedBytes)
    error,            // malformed input; the decoder stays failed (errorReason() says why)
};

// Strict HTTP/1.1 request parser. Bytes in, parts out, no I/O. It stops after each complete
// message so that the owner finishes one exchange before the next request is read.
class HttpRequestDecoder {
public:
    explicit HttpRequestDecoder(RequestPartSink& sink, DecoderLimits limits = {});
    ~HttpRequestDecoder();
    HttpRequestDecoder(const HttpRequestDecoder&) = delete;
    HttpRequestDecoder& operator=(const HttpRequestDecoder&) = delete;

    // Appends the bytes and parses as far as possible.
    DecodeStatus feed(std::string_view bytes);
    // After messageComplete: continues with the bytes already buffered.
    DecodeStatus resume();
    // The client half-closed: a message in progress is an error, otherwise nothing happens.
    DecodeStatus finish();
    // Bytes received but not parsed (after `upgraded`, the start of the tunnel's stream).
    std::string takeBufferedBytes();
    bool hasBufferedBytes() const;
    const std::string& errorReason() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Strict HTTP/1.1 response parser. Interim 1xx responses (other than 101) are skipped, never
// delivered; a response to HEAD, and 204/304, have no body whatever their headers say.
class HttpResponseDecoder {
public:
    explicit HttpResponseDecoder(ResponsePartSink& sink, DecoderLimits limits = {});
    ~HttpResponseDecoder();
    HttpResponseDecoder(const HttpResponseDecoder&) = delete;
    HttpResponseDecoder& operator=(const HttpResponseDecoder&) = delete;

    // Tells the decoder the method of the request whose response comes next.
    void expectResponseTo(std::string_view requestMethod);
    DecodeStatus feed(std::string_view bytes);
    // The server closed: ends a close-delimited body; a message cut short is an error.
    DecodeStatus finish();
    // True once a final response head has been delivered and its end has not.
    bool inMessage() const;
    // Bytes received after the final response and not parsed (e.g. the start of the stream after
    // a 101 or a 2xx to CONNECT).
    std::string takeBufferedBytes();
    bool hasBufferedBytes() const;
    const std::string& errorReason() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvalen::http
