#include "support/LoadClient.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

#include "support/LoadOrigin.h"

namespace morvalen::test {

using asio::ip::tcp;
using Stream = asio::ssl::stream<tcp::socket>;

namespace {

auto awaitError(std::error_code& error) {
    return asio::redirect_error(asio::use_awaitable, error);
}

std::size_t contentLength(std::string_view head) {
    std::string lowered(head);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lowered.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lowered.substr(at + 17));
}

}  // namespace

struct LoadClient::Impl {
    LoadOptions options;
    asio::io_context loop{1};
    asio::ssl::context tls{asio::ssl::context::tls_client};
    std::vector<std::unique_ptr<Stream>> connections;
    std::vector<bool> open;
    LoadResult result;
    std::size_t closedByProxy = 0;

    void fail(const std::string& what, std::size_t lost) {
        result.failed += lost;
        if (result.firstFailure.empty()) result.firstFailure = what;
    }

    // One request and its response; the failure text is empty on success.
    template <typename S>
    asio::awaitable<std::string> exchange(S& stream, std::string& buffer, const std::string& request,
                                          const std::string& expectedBody) {
        std::error_code error;
        co_await asio::async_write(stream, asio::buffer(request), awaitError(error));
        if (error) co_return "write: " + error.message();
        const std::size_t headBytes = co_await asio::async_read_until(
            stream, asio::dynamic_buffer(buffer), "\r\n\r\n", awaitError(error));
        if (error) co_return "reading the head: " + error.message();
        const std::string head = buffer.substr(0, headBytes);
        const std::size_t total = headBytes + contentLength(head);
        if (buffer.size() < total) {
            co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                      asio::transfer_exactly(total - buffer.size()), awaitError(error));
            if (error) co_return "reading the body: " + error.message();
        }
        const std::string body = buffer.substr(headBytes, total - headBytes);
        buffer.erase(0, total);
        if (head.rfind("HTTP/1.1 200 ", 0) != 0) co_return "answer: " + head.substr(0, head.find('\r'));
        if (body != expectedBody) co_return "unexpected body: " + body;
        co_return std::string();
    }

    template <typename S>
    asio::awaitable<void> requests(S& stream, std::size_t index, const std::string& prefix,
                                   const std::string& authority) {
        std::string buffer;
        for (std::size_t i = 0; i < options.requestsPerConnection; ++i) {
            const std::string path = "/c" + std::to_string(index) + "/r" + std::to_string(i);
            const std::string failure = co_await exchange(
                stream, buffer, "GET " + prefix + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n",
                loadBody(path));
            if (!failure.empty()) {
                fail(failure, options.requestsPerConnection - i);
                co_return;
            }
            ++result.succeeded;
        }
    }

    asio::awaitable<void> session(std::size_t index) {
        Stream& stream = *connections[index];
        tcp::socket& socket = stream.next_layer();
        std::error_code error;
        co_await socket.async_connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), options.proxyPort), awaitError(error));
        if (error) {
            fail("connect: " + error.message(), options.requestsPerConnection);
            co_return;
        }
        open[index] = true;
        socket.set_option(tcp::no_delay(true), error);
        const std::string authority = "127.0.0.1:" + std::to_string(options.originPort);
        if (!options.https) {
            co_await requests(socket, index, "http://" + authority, authority);
            co_return;
        }
        const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(connect), awaitError(error));
        std::string answer;
        if (!error) {
            co_await asio::async_read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n",
                                            awaitError(error));
        }
        if (error || answer.rfind("HTTP/1.1 200", 0) != 0) {
            fail("CONNECT: " + (error ? error.message() : answer), options.requestsPerConnection);
            co_return;
        }
        stream.set_verify_callback(asio::ssl::host_name_verification("127.0.0.1"));
        co_await stream.async_handshake(asio::ssl::stream_base::client, awaitError(error));
        if (error) {
            fail("TLS handshake: " + error.message(), options.requestsPerConnection);
            co_return;
        }
        co_await requests(stream, index, "", authority);
    }

    asio::awaitable<void> drain(std::size_t index) {
        tcp::socket& socket = connections[index]->next_layer();
        std::error_code error;
        socket.shutdown(tcp::socket::shutdown_send, error);
        char ignored[4096];
        while (!error) {
            co_await socket.async_read_some(asio::buffer(ignored), awaitError(error));
        }
        if (error == asio::error::eof || error == asio::error::connection_reset) ++closedByProxy;
        open[index] = false;
        socket.close(error);
    }
};

LoadClient::LoadClient(LoadOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.https) {
        impl_->tls.load_verify_file(impl_->options.proxyRootFile);
        impl_->tls.set_verify_mode(asio::ssl::verify_peer);
    }
    for (std::size_t i = 0; i < impl_->options.connections; ++i) {
        impl_->connections.push_back(std::make_unique<Stream>(impl_->loop, impl_->tls));
    }
    impl_->open.assign(impl_->options.connections, false);
}

LoadClient::~LoadClient() = default;

LoadResult LoadClient::run(std::chrono::seconds deadline) {
    impl_->result = {};
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < impl_->connections.size(); ++i) {
        asio::co_spawn(impl_->loop, impl_->session(i), asio::detached);
    }
    impl_->loop.run_for(deadline);
    impl_->result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!impl_->loop.stopped()) {
        const std::size_t expected = impl_->connections.size() * impl_->options.requestsPerConnection;
        impl_->fail("deadline passed", expected - impl_->result.succeeded - impl_->result.failed);
        impl_->loop.stop();
    }
    impl_->loop.restart();
    return impl_->result;
}

std::size_t LoadClient::closeAll(std::chrono::seconds deadline) {
    impl_->closedByProxy = 0;
    for (std::size_t i = 0; i < impl_->connections.size(); ++i) {
        if (impl_->open[i]) asio::co_spawn(impl_->loop, impl_->drain(i), asio::detached);
    }
    impl_->loop.run_for(deadline);
    impl_->loop.restart();
    return impl_->closedByProxy;
}

}  // namespace morvalen::test
