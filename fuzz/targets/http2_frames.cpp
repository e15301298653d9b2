// Feeds arbitrary bytes, after the connection preface, to the HTTP/2 side of a client connection
// as a plain tunnel carries them. Every request is answered by the proxy itself (no origin), so
// frames of every kind reach the session, its streams and their answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "proxy/ClientConnection.h"
#include "proxy/ProxyAnswers.h"
#include "proxy/ProxyContext.h"
#include "proxy/TcpByteStream.h"

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

class AnsweringHandler final : public morvalen::RequestHandler {
public:
    explicit AnsweringHandler(morvalen::ClientChannel& channel) : channel_(channel) {}
    void onRequestHead(morvalen::http::HttpRequestHead head) override { method_ = head.method; }
    void onRequestBody(std::string_view) override {}
    void onRequestEnd(morvalen::http::HttpHeaders) override {
        morvalen::sendError(channel_, method_, "answered by the fuzz target");
        channel_.finishExchange(false);
    }
    void onUpgrade(std::string) override {}

private:
    morvalen::ClientChannel& channel_;
    std::string method_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    asio::io_context loop;
    asio::ip::tcp::acceptor acceptor(loop, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(loop);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server(loop);
    acceptor.accept(server);
    client.close();  // what the proxy answers goes nowhere; its read ends the connection
    auto context = std::make_shared<morvalen::ProxyContext>();
    auto connection = std::make_shared<morvalen::ClientConnection>(
        loop, std::make_unique<morvalen::TcpByteStream>(std::move(server)), context);
    std::string bytes(kPreface);
    bytes.append(reinterpret_cast<const char*>(data), size);
    connection->switchToPlainHttp2(std::move(bytes), [](morvalen::ClientChannel& channel) {
        return std::make_unique<AnsweringHandler>(channel);
    });
    connection.reset();
    loop.run();
    return 0;
}
