#pragma once

#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"

namespace morvalen::http {

// How a message's body is framed on the wire.
enum class BodyFraming { none, contentLength, chunked };

// Turns request parts into bytes. The head goes out as given (target unchanged); the body is
// framed by the head: chunked when Transfer-Encoding ends in chunked, raw with a Content-Length,
// and no body otherwise.
class HttpRequestEncoder {
public:
    std::string encodeHead(const HttpRequestHead& head);
    std::string encodeBody(std::string_view bytes) const;
    std::string encodeEnd(const HttpHeaders& trailers = {}) const;
    BodyFraming framing() const { return framing_; }

private:
    BodyFraming framing_ = BodyFraming::none;
};

// Turns response parts into bytes. A head with neither Content-Length nor Transfer-Encoding that
// may carry a body gets "Transfer-Encoding: chunked" added so the client can find its end on a
// kept-alive connection. Responses to HEAD, 1xx, 204 and 304 carry no body bytes.
class HttpResponseEncoder {
public:
    // requestMethod: the method of the request being answered ("HEAD" suppresses the body).
    std::string encodeHead(const HttpResponseHead& head, std::string_view requestMethod = "GET");
    std::string encodeBody(std::string_view bytes) const;
    std::string encodeEnd(const HttpHeaders& trailers = {}) const;
    BodyFraming framing() const { return framing_; }

private:
    BodyFraming framing_ = BodyFraming::none;
    bool bodyAllowed_ = true;
};

}  // namespace morvalen::http
