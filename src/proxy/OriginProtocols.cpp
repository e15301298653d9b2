#include "proxy/OriginProtocols.h"

#include <asio/connect.hpp>

#include "platform/Url.h"
#include "proxy/SelfAddress.h"
#include "proxy/TlsByteStream.h"

namespace morvalen {

std::optional<bool> OriginProtocols::speaksHttp2(const UpstreamTarget& target) const {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(keyOf(target));
    if (found == answers_.end()) return std::nullopt;
    return found->second;
}

void OriginProtocols::remember(const UpstreamTarget& target, bool http2) {
    std::lock_guard lock(mutex_);
    answers_[keyOf(target)] = http2;
}

std::string OriginProtocols::keyOf(const UpstreamTarget& target) {
    return authorityText(target.host, target.port) + " " +
           (target.serverName.empty() ? target.host : target.serverName);
}

namespace {

// One probe: resolve, connect, handshake, read the agreed protocol, close.
class OriginProtocolProbe : public std::enable_shared_from_this<OriginProtocolProbe> {
public:
    OriginProtocolProbe(asio::io_context& loop, UpstreamTarget target, UpstreamTimeouts timeouts,
                        std::function<void(std::optional<bool>)> done)
        : resolver_(loop),
          socket_(loop),
          timer_(loop),
          target_(std::move(target)),
          timeouts_(timeouts),
          done_(std::move(done)) {
        if (target_.serverName.empty()) target_.serverName = target_.host;
    }

    void start() {
        timer_.expires_after(timeouts_.tlsHandshake);
        timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
            auto self = weak.lock();
            if (!error && self) self->finish(std::nullopt);
        });
        resolver_.async_resolve(
            target_.host, std::to_string(target_.port),
            [self = shared_from_this()](const std::error_code& error,
                                        asio::ip::tcp::resolver::results_type results) {
                if (self->finished_) return;
                if (error) return self->finish(std::nullopt);
                for (const auto& entry : results) {
                    if (reachesListener(entry.endpoint(), self->target_.proxyListening)) {
                        return self->finish(std::nullopt);
                    }
                }
                asio::async_connect(self->socket_, results,
                                    [self](const std::error_code& connectError,
                                           const asio::ip::tcp::endpoint&) {
                                        self->onConnected(connectError);
                                    });
            });
    }

private:
    void onConnected(const std::error_code& error) {
        if (finished_) return;
        if (error) return finish(std::nullopt);
        tls_ = std::make_unique<TlsByteStream>(std::move(socket_), *target_.tls);
        tls_->offerProtocols({"h2", "http/1.1"});
        tls_->asyncClientHandshake(
            target_.serverName, authorityText(target_.host, target_.port) + " " + target_.serverName,
            [self = shared_from_this()](const std::error_code& handshakeError) {
                if (self->finished_) return;
                if (handshakeError) return self->finish(std::nullopt);
                self->finish(self->tls_->agreedProtocol() == "h2");
            });
    }

    void finish(std::optional<bool> http2) {
        if (finished_) return;
        finished_ = true;
        timer_.cancel();
        resolver_.cancel();
        std::error_code ignored;
        socket_.close(ignored);
        if (tls_) tls_->close();
        auto done = std::move(done_);
        done(http2);
    }

    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    std::unique_ptr<TlsByteStream> tls_;
    UpstreamTarget target_;
    UpstreamTimeouts timeouts_;
    std::function<void(std::optional<bool>)> done_;
    bool finished_ = false;
};

}  // namespace

void probeOriginProtocol(asio::io_context& loop, UpstreamTarget target, UpstreamTimeouts timeouts,
                         std::function<void(std::optional<bool>)> done) {
    std::make_shared<OriginProtocolProbe>(loop, std::move(target), timeouts, std::move(done))->start();
}

}  // namespace morvalen
