#include "proxy/UpstreamConnection.h"

#include <stdexcept>

#include <asio/connect.hpp>
#include <asio/ssl/error.hpp>

#include "platform/http/HttpEncoder.h"
#include "platform/Logger.h"
#include "proxy/TcpByteStream.h"
#include "proxy/TlsByteStream.h"

namespace morvalen {

namespace {
constexpr std::size_t readBufferSize = 16 * 1024;
}

UpstreamConnection::UpstreamConnection(asio::io_context& loop,
                                       std::unique_ptr<ResponseHandler> handler)
    : resolver_(loop),
      socket_(loop),
      handler_(std::move(handler)),
      decoder_(*handler_),
      readBuffer_(std::make_unique<char[]>(readBufferSize)) {}

UpstreamConnection::~UpstreamConnection() = default;

void UpstreamConnection::start(const std::string& host, std::uint16_t port,
                               std::shared_ptr<asio::ssl::context> tls,
                               http::HttpRequestHead head, std::string body) {
    handler_->setOwner(weak_from_this());
    host_ = host;
    tls_ = std::move(tls);
    decoder_.expectResponseTo(head.method);

    try {
        http::HttpRequestEncoder encoder;
        outgoing_ = encoder.encodeHead(head);
        if (!body.empty()) outgoing_ += encoder.encodeBody(body);
        outgoing_ += encoder.encodeEnd();
    } catch (const std::invalid_argument& invalid) {
        // Only an edited request can get here: a method, name or value that cannot go on the wire.
        fail(std::string("the request cannot be sent: ") + invalid.what());
        return;
    }

    resolver_.async_resolve(
        host, std::to_string(port),
        [self = shared_from_this()](const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type results) {
            self->onResolved(error, std::move(results));
        });
}

void UpstreamConnection::onResolved(const std::error_code& error,
                                    asio::ip::tcp::resolver::results_type results) {
    if (closed_) return;
    if (error) {
        fail("cannot resolve " + host_ + ": " + error.message());
        return;
    }
    asio::async_connect(socket_, results,
                        [self = shared_from_this()](const std::error_code& connectError,
                                                    const asio::ip::tcp::endpoint&) {
                            self->onConnected(connectError);
                        });
}

void UpstreamConnection::onConnected(const std::error_code& error) {
    if (closed_) return;
    if (error) {
        fail("cannot connect to " + host_ + ": " + error.message());
        return;
    }
    std::error_code ignored;  // latency tuning only; the connection works without it
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    if (!tls_) {
        stream_ = std::make_unique<TcpByteStream>(std::move(socket_));
        sendRequest();
        return;
    }
    auto tls = std::make_unique<TlsByteStream>(std::move(socket_), *tls_);
    TlsByteStream& handshaking = *tls;
    stream_ = std::move(tls);
    handshaking.asyncClientHandshake(
        host_, [self = shared_from_this(), &handshaking](const std::error_code& handshakeError) {
            if (self->closed_) return;
            if (handshakeError) {
                const std::string reason = handshaking.describeFailure(handshakeError);
                // Always printed: an origin the proxy cannot trust is worth knowing about.
                printLine("TLS handshake with " + self->host_ + " failed: " + reason);
                self->fail("TLS handshake failed: " + reason);
                return;
            }
            self->sendRequest();
        });
}

void UpstreamConnection::sendRequest() {
    stream_->asyncWrite(asio::buffer(outgoing_),
                        [self = shared_from_this()](const std::error_code& writeError, std::size_t) {
                            self->onWritten(writeError);
                        });
    readMore();
}

void UpstreamConnection::onWritten(const std::error_code& error) {
    if (closed_) return;
    outgoing_.clear();
    outgoing_.shrink_to_fit();
    // A server may answer early and close before reading everything (413 and the like);
    // the read side decides what the client gets.
    if (error && error != asio::error::operation_aborted) {
        if (!decoder_.inMessage() && !handler_->responseEnded()) {
            fail("cannot send the request: " + error.message());
        }
    }
}

void UpstreamConnection::readMore() {
    if (closed_) return;
    stream_->asyncReadSome(asio::buffer(readBuffer_.get(), readBufferSize),
                           [self = shared_from_this()](const std::error_code& error,
                                                       std::size_t count) {
                               self->onRead(error, count);
                           });
}

void UpstreamConnection::onRead(const std::error_code& error, std::size_t count) {
    if (closed_) return;
    if (error) {
        // A TLS server that closes without close_notify ends its stream like a plain EOF.
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
            // The server closed: that ends a close-delimited body, or cuts a response short.
            handleStatus(decoder_.finish());
            if (!closed_) fail("connection closed before the response ended");
        } else {
            fail("read failed: " + error.message());
        }
        return;
    }
    handleStatus(decoder_.feed(std::string_view(readBuffer_.get(), count)));
    readMore();
}

void UpstreamConnection::handleStatus(http::DecodeStatus status) {
    switch (status) {
        case http::DecodeStatus::needMore:
            return;
        case http::DecodeStatus::messageComplete:
        case http::DecodeStatus::upgraded:
            // One response per connection: it is never reused, so it is closed at once.
            close();
            return;
        case http::DecodeStatus::error:
            fail("malformed response: " + decoder_.errorReason());
            return;
    }
}

void UpstreamConnection::fail(const std::string& reason) {
    if (closed_) return;
    close();
    handler_->upstreamFailed(reason);
}

void UpstreamConnection::close() {
    if (closed_) return;
    closed_ = true;
    resolver_.cancel();
    std::error_code ignored;  // closing can only fail for a socket that is already gone
    socket_.close(ignored);
    if (stream_) stream_->close();
}

}  // namespace morvalen
