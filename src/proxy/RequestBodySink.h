#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"

namespace morvalen {

// Where a request's body goes once its head has gone out: an HTTP/1 upstream connection or an
// HTTP/2 stream to the origin.
class RequestBodySink {
public:
    virtual ~RequestBodySink() = default;
    virtual void sendBody(std::string_view bytes) = 0;
    virtual void sendEnd(const http::HttpHeaders& trailers) = 0;
    // Back-pressure: more than the high-water mark waits to go out; the call comes once it has
    // drained below the low-water mark (at once when it already has).
    virtual bool outputCongested() const = 0;
    virtual void whenOutputDrains(std::function<void()> resume) = 0;
};

}  // namespace morvalen
