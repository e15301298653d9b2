#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include "platform/DateTime.h"
#include "platform/http/HttpTypes.h"
#include "proxy/RequestBodySink.h"

namespace morvalen {

// Sends a collected request body at a set rate (a throttle rule): a slice at a time on a timer of
// the connection's loop, never blocking it, then the end. Stops when the sink has gone.
class PacedUpload : public std::enable_shared_from_this<PacedUpload> {
public:
    static void start(asio::io_context& loop, std::weak_ptr<RequestBodySink> sink, std::string body,
                      http::HttpHeaders trailers, std::uint32_t kbps);

    PacedUpload(asio::io_context& loop, std::weak_ptr<RequestBodySink> sink, std::string body,
                http::HttpHeaders trailers, std::uint32_t kbps);

private:
    void sendNext();

    asio::steady_timer timer_;
    std::weak_ptr<RequestBodySink> sink_;
    std::string body_;
    http::HttpHeaders trailers_;
    double bytesPerSecond_;
    std::size_t sent_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace morvalen
