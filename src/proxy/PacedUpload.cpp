#include "proxy/PacedUpload.h"

#include <algorithm>

#include "proxy/ExchangeRules.h"

namespace morvalen {

namespace {

// A slice is what the rate allows in this long: small enough to keep the rate even.
constexpr double kSliceSeconds = 0.05;

}  // namespace

PacedUpload::PacedUpload(asio::io_context& loop, std::weak_ptr<RequestBodySink> sink,
                         std::string body, http::HttpHeaders trailers, std::uint32_t kbps)
    : timer_(loop),
      sink_(std::move(sink)),
      body_(std::move(body)),
      trailers_(std::move(trailers)),
      bytesPerSecond_(bytesPerSecond(kbps)) {}

void PacedUpload::start(asio::io_context& loop, std::weak_ptr<RequestBodySink> sink,
                        std::string body, http::HttpHeaders trailers, std::uint32_t kbps) {
    auto upload = std::make_shared<PacedUpload>(loop, std::move(sink), std::move(body),
                                                std::move(trailers), kbps);
    upload->sendNext();
}

void PacedUpload::sendNext() {
    auto sink = sink_.lock();
    if (!sink) return;  // the exchange ended: nothing is left to send to
    const auto slice = std::max<std::size_t>(1, static_cast<std::size_t>(bytesPerSecond_ * kSliceSeconds));
    const std::size_t count = std::min(slice, body_.size() - sent_);
    sink->sendBody(std::string_view(body_).substr(sent_, count));
    sent_ += count;
    if (sent_ == body_.size()) {
        sink->sendEnd(trailers_);
        return;
    }
    // The next slice leaves when the bytes sent so far have had their time at the rate.
    const auto due = started_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(static_cast<double>(sent_) / bytesPerSecond_));
    timer_.expires_at(due);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
        if (!error) self->sendNext();
    });
}

}  // namespace morvalen
