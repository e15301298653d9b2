#include "support/LoadOrigin.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <optional>
#include <thread>

namespace morvalen::test {

using asio::ip::tcp;

std::string loadBody(std::string_view target) {
    // The proxy forwards plain requests in absolute form and tunnelled ones in origin form.
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
        const auto path = target.find('/', scheme + 3);
        target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    }
    return "load answer for " + std::string(target) + "\n";
}

struct LoadOrigin::Impl {
    asio::io_context loop{1};
    tcp::acceptor acceptor{loop};
    std::optional<asio::ssl::context> tls;
    std::atomic<std::size_t> requests{0};
    std::thread thread;

    template <typename Stream>
    asio::awaitable<void> serve(Stream& stream) {
        std::string buffer;
        std::error_code error;
        for (;;) {
            const std::size_t headBytes = co_await asio::async_read_until(
                stream, asio::dynamic_buffer(buffer), "\r\n\r\n",
                asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            const std::string_view head(buffer.data(), headBytes);
            const auto targetStart = head.find(' ') + 1;
            const auto targetEnd = head.find(' ', targetStart);
            const std::string body = loadBody(head.substr(targetStart, targetEnd - targetStart));
            buffer.erase(0, headBytes);
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body;
            co_await asio::async_write(stream, asio::buffer(response),
                                       asio::redirect_error(asio::use_awaitable, error));
            if (error) co_return;
            ++requests;
        }
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (!tls) {
            co_await serve(socket);
            co_return;
        }
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        std::error_code error;
        co_await stream.async_handshake(asio::ssl::stream_base::server,
                                        asio::redirect_error(asio::use_awaitable, error));
        if (!error) co_await serve(stream);
    }

    asio::awaitable<void> acceptLoop() {
        for (;;) {
            std::error_code error;
            tcp::socket socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted) co_return;
            if (!error) asio::co_spawn(loop, connection(std::move(socket)), asio::detached);
        }
    }

    void start() {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        acceptor.open(endpoint.protocol());
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(asio::socket_base::max_listen_connections);
        asio::co_spawn(loop, acceptLoop(), asio::detached);
        thread = std::thread([this] { loop.run(); });
    }
};

LoadOrigin::LoadOrigin() : impl_(std::make_unique<Impl>()) { impl_->start(); }

LoadOrigin::LoadOrigin(const std::string& certificateFile, const std::string& keyFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(certificateFile);
    impl_->tls->use_private_key_file(keyFile, asio::ssl::context::pem);
    impl_->start();
}

LoadOrigin::~LoadOrigin() {
    impl_->loop.stop();
    impl_->thread.join();
}

std::uint16_t LoadOrigin::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t LoadOrigin::requestCount() const { return impl_->requests.load(); }

}  // namespace morvalen::test
