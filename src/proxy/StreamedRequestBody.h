#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/HttpTypes.h"

namespace morvalen {

class ClientChannel;
class RequestBodySink;

// The rest of a request body too large to collect, on its way from the client to the origin.
// Parts that arrive before the upstream connection exists wait here (reading from the client
// pauses once a megabyte waits); afterwards they go straight on, with back-pressure both ways.
// Lives on the client connection's event loop.
class StreamedRequestBody {
public:
    explicit StreamedRequestBody(std::weak_ptr<ClientChannel> client) : client_(std::move(client)) {}

    void append(std::string_view bytes);
    void end(http::HttpHeaders trailers);
    // From now on parts go to this connection; what waited is sent first.
    void attach(std::shared_ptr<RequestBodySink> upstream);
    bool ended() const { return ended_; }
    // Body bytes that came after the collected first part.
    std::uint64_t bytesStreamed() const { return bytesStreamed_; }

private:
    void throttle();

    std::weak_ptr<ClientChannel> client_;
    std::weak_ptr<RequestBodySink> upstream_;
    bool attached_ = false;
    std::string waiting_;
    bool ended_ = false;
    std::uint64_t bytesStreamed_ = 0;
    http::HttpHeaders trailers_;
};

}  // namespace morvalen
