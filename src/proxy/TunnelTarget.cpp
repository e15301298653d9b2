#include "proxy/TunnelTarget.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include "platform/Log.h"
#include "platform/Url.h"
#include "proxy/ClientConnection.h"
#include "proxy/ConnectFailure.h"
#include "proxy/FlowControl.h"
#include "proxy/SelfAddress.h"
#include "proxy/TunnelStart.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"TunnelTarget"};

constexpr std::size_t readBufferSize = 64 * 1024;

}  // namespace

TunnelTarget::TunnelTarget(asio::io_context& loop, std::weak_ptr<ClientConnection> client,
                           RelayedTunnel tunnel, asio::ip::tcp::endpoint proxyListening,
                           TransactionCallback onTransaction)
    : resolver_(loop),
      socket_(loop),
      client_(std::move(client)),
      tunnel_(std::move(tunnel)),
      proxyListening_(std::move(proxyListening)),
      onTransaction_(std::move(onTransaction)),
      readBuffer_(std::make_unique_for_overwrite<char[]>(readBufferSize)) {}

TunnelTarget::~TunnelTarget() = default;

std::string TunnelTarget::describe() const { return authorityText(tunnel_.host, tunnel_.port); }

// MARK: connecting

void TunnelTarget::open() {
    resolver_.async_resolve(
        tunnel_.host, std::to_string(tunnel_.port),
        [self = shared_from_this()](const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type results) {
            self->onResolved(error, std::move(results));
        });
}

void TunnelTarget::onResolved(const std::error_code& error,
                              asio::ip::tcp::resolver::results_type results) {
    if (closed_) return;
    if (error) {
        leave("cannot resolve " + tunnel_.host + " (" + describeResolveError(error) + ")", true);
        return;
    }
    for (const auto& entry : results) {
        if (reachesListener(entry.endpoint(), proxyListening_)) {
            // The proxy answers a tunnel to itself; relaying one into itself would only loop.
            leave("it leads to this proxy", false);
            return;
        }
    }
    asio::async_connect(socket_, results,
                        [self = shared_from_this()](const std::error_code& connectError,
                                                    const asio::ip::tcp::endpoint&) {
                            self->onConnected(connectError);
                        });
}

void TunnelTarget::onConnected(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        leave("cannot connect to " + describe() + " (" + describeConnectError(error, socket_) + ")",
              true);
        return;
    }
    std::error_code ignored;  // latency tuning only; the connection works without it
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    connected_ = true;
    writeNext();
    shutdownOutputIfDone();
    readMore();
}

// A relayed tunnel ends with its target (nothing else can tell its client); a watched target
// is left to the client connection, which waits on for its client unless the target could not
// be reached at all.
void TunnelTarget::leave(const std::string& reason, bool unreachable) {
    kLog.verbose("[PROXY] Tunnel to " + describe() + ": " + reason);
    auto client = client_.lock();
    const bool relaying = relaying_;
    close();
    if (!client) return;
    if (relaying) {
        client->close();
    } else {
        client->onTunnelTargetLeft(unreachable);
    }
}

// MARK: reading

void TunnelTarget::readMore() {
    if (closed_ || reading_ || !connected_ || inputEnded_) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(readBuffer_.get(), readBufferSize),
                            [self = shared_from_this()](const std::error_code& error,
                                                        std::size_t count) {
                                self->onRead(error, count);
                            });
}

void TunnelTarget::onRead(const std::error_code& error, std::size_t count) {
    reading_ = false;
    if (closed_) return;
    auto client = client_.lock();
    if (!client || !client->isActive()) {
        close();
        return;
    }
    if (error) {
        if (!relaying_) {
            // An idle server closing a connection nobody spoke on: the client may still speak.
            leave("the target closed the silent connection", false);
        } else if (error == asio::error::eof) {
            inputEnded_ = true;
            client->endTunnelOutput();
        } else {
            kLog.verbose("[PROXY] Tunnel to " + describe() + " failed: " + error.message());
            client->close();  // closes this too, and records the tunnel
        }
        return;
    }
    const std::string_view bytes(readBuffer_.get(), count);
    if (relaying_) {
        passToClient(bytes);
    } else {
        watch(bytes);
    }
}

void TunnelTarget::watch(std::string_view bytes) {
    greeting_.append(bytes);
    switch (classifyTargetGreeting(greeting_)) {
        case TargetGreeting::undecided:
            readMore();
            return;
        case TargetGreeting::idleHttpAnswer:
            leave("the target answered the silent connection like an HTTP server", false);
            return;
        case TargetGreeting::speaksFirst:
            if (auto client = client_.lock()) client->onTunnelTargetSpoke();
            return;
    }
}

void TunnelTarget::relay() {
    if (closed_ || relaying_) return;
    relaying_ = true;
    if (greeting_.empty()) {
        readMore();
        return;
    }
    const std::string greeting = std::move(greeting_);
    greeting_.clear();
    passToClient(greeting);
}

// Reads on unless the client is slower than the target: then waits until its queue drains.
void TunnelTarget::passToClient(std::string_view bytes) {
    auto client = client_.lock();
    if (!client || !client->isActive()) {
        close();
        return;
    }
    bytesFromTarget_ += bytes.size();
    client->writeRaw(bytes);
    client->flush();
    if (client->outputCongested()) {
        client->whenOutputDrains([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->readMore();
        });
        return;
    }
    readMore();
}

// MARK: writing

void TunnelTarget::sendRaw(std::string_view bytes) {
    if (closed_ || outputEnding_ || bytes.empty()) return;
    queuedBytes_ += bytes.size();
    outgoing_.emplace_back(bytes);
    writeNext();
}

bool TunnelTarget::outputCongested() const { return queuedBytes_ > kOutputHighWater; }

void TunnelTarget::whenOutputDrains(std::function<void()> resume) {
    if (closed_) return;
    if (queuedBytes_ <= kOutputLowWater) {
        resume();
        return;
    }
    drainWaiter_ = std::move(resume);
}

void TunnelTarget::writeNext() {
    if (!connected_ || writing_ || closed_ || outgoing_.empty()) return;
    writing_ = true;
    const std::string& front = outgoing_.front();
    asio::async_write(socket_, asio::buffer(front.data(), front.size()),
                      [self = shared_from_this()](const std::error_code& error, std::size_t count) {
                          self->onWritten(error, count);
                      });
}

void TunnelTarget::onWritten(const std::error_code& error, std::size_t count) {
    writing_ = false;
    if (closed_) return;
    if (error) {
        kLog.verbose("[PROXY] Tunnel to " + describe() + " failed: " + error.message());
        auto client = client_.lock();
        if (client) {
            client->close();  // closes this too, and records the tunnel
        } else {
            close();
        }
        return;
    }
    bytesToTarget_ += count;
    queuedBytes_ -= outgoing_.front().size();
    outgoing_.pop_front();
    if (drainWaiter_ && queuedBytes_ <= kOutputLowWater) {
        auto resume = std::move(drainWaiter_);
        drainWaiter_ = nullptr;
        resume();
        if (closed_) return;
    }
    writeNext();
    shutdownOutputIfDone();
}

void TunnelTarget::endOutput() {
    outputEnding_ = true;
    shutdownOutputIfDone();
}

void TunnelTarget::shutdownOutputIfDone() {
    if (!outputEnding_ || outputEnded_ || !connected_ || writing_ || !outgoing_.empty()) return;
    outputEnded_ = true;
    std::error_code ignored;  // a target that already went has nothing left to be told
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// MARK: lifetime

void TunnelTarget::close() {
    if (closed_) return;
    closed_ = true;
    drainWaiter_ = nullptr;
    outgoing_.clear();
    queuedBytes_ = 0;
    resolver_.cancel();
    std::error_code ignored;  // closing can only fail for a socket that is already gone
    socket_.close(ignored);
    if (relaying_ && connected_ && onTransaction_) {
        onTransaction_(relayedTunnelTransaction(tunnel_, bytesToTarget_, bytesFromTarget_, now()));
    }
}

}  // namespace morvalen
