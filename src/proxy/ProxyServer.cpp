#include "proxy/ProxyServer.h"

#include <future>

#include <asio/post.hpp>

#include "platform/Log.h"
#include "proxy/ClientConnection.h"
#include "proxy/TcpByteStream.h"
#include "proxy/UpstreamTlsSessions.h"

#if defined(__GLIBC__)
#include <malloc.h>  // malloc_trim
#endif

namespace morvalen {

// MARK: ConnectionRegistry

std::uint64_t ConnectionRegistry::add(const std::shared_ptr<ClientConnection>& connection) {
    std::lock_guard lock(mutex_);
    const std::uint64_t token = nextToken_++;
    connections_.emplace(token, connection);
    return token;
}

void ConnectionRegistry::setOnRemoved(std::function<void()> onRemoved) {
    std::lock_guard lock(mutex_);
    onRemoved_ = std::move(onRemoved);
}

void ConnectionRegistry::remove(std::uint64_t token) {
    bool last = false;
    std::function<void()> onRemoved;
    {
        std::lock_guard lock(mutex_);
        connections_.erase(token);
        last = connections_.empty();
        onRemoved = onRemoved_;
    }
    if (onRemoved) onRemoved();
#if defined(__GLIBC__)
    // glibc keeps what a burst of connections freed in its per-thread arenas, so the process
    // would stay at its busiest size for good. When the last client has gone, hand it back.
    if (last) malloc_trim(0);
#endif
}

void ConnectionRegistry::closeAll() {
    closing_.store(true);
    std::vector<std::shared_ptr<ClientConnection>> live;
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, weak] : connections_) {
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
        }
    }
    for (auto& connection : live) {
        asio::post(connection->loop(), [connection] { connection->stop(); });
    }
}

std::size_t ConnectionRegistry::size() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// MARK: ProxyServer

namespace {

constexpr Logger kLog{"ProxyServer"};

// Origins are verified against the system's trusted roots (OpenSSL's default paths, so
// SSL_CERT_FILE and SSL_CERT_DIR apply) with the library's default client settings.
std::shared_ptr<asio::ssl::context> makeUpstreamTlsContext() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    std::error_code error;
    context->set_default_verify_paths(error);
    if (error) kLog.status("Cannot load the system's trusted certificates: " + error.message());
    context->set_verify_mode(asio::ssl::verify_peer);
    SSL_CTX_set_mode(context->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    enableUpstreamSessionResumption(context->native_handle());
    return context;
}

}  // namespace

ProxyServer::ProxyServer(std::string host, std::uint16_t port, std::size_t threadCount)
    : host_(std::move(host)), port_(port), group_(threadCount) {}

ProxyServer::~ProxyServer() { stop(); }

std::error_code ProxyServer::start() {
    if (acceptor_ || stopped_) return std::make_error_code(std::errc::operation_not_permitted);
    std::error_code error;
    const auto address = asio::ip::make_address(host_, error);
    if (error) return error;
    const asio::ip::tcp::endpoint endpoint(address, port_);

    asio::ip::tcp::acceptor acceptor(group_.loop(0));
    acceptor.open(endpoint.protocol(), error);
    if (error) return error;
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (error) return error;
    acceptor.bind(endpoint, error);
    if (error) return error;
    acceptor.listen(acceptBacklog, error);
    if (error) return error;
    port_ = acceptor.local_endpoint().port();

    context_ = std::make_shared<ProxyContext>();
    context_->hooks = hooks_;
    context_->tlsContextForHost = tlsProvider_;
    context_->rootCertificate = rootProvider_;
    context_->timeouts = timeouts_;
    context_->upstreamTimeouts = upstreamTimeouts_;
    context_->upstreamTls = makeUpstreamTlsContext();
    context_->onTransaction = onTransaction_;
    context_->rules = rules_;
    context_->passThroughPinnedApps = passThroughPinnedApps_;
    if (attributeClients_) context_->attributor = std::make_shared<ClientAttributor>();
    context_->bindHost = host_;
    context_->port = port_;
    context_->listening = acceptor.local_endpoint();
    acceptor_.emplace(std::move(acceptor));
    acceptRetry_.emplace(group_.loop(0));
    context_->registry.setOnRemoved([this] {
        if (acceptPaused_.load()) asio::post(group_.loop(0), [this] { resumeAccepting(); });
    });
    asio::post(group_.loop(0), [this] { acceptNext(); });
    kLog.service("Proxy listening on " + host_ + ":" + std::to_string(port_));
    return {};
}

void ProxyServer::acceptNext() {
    if (!acceptor_ || !acceptor_->is_open()) return;
    asio::io_context& loop = group_.next();
    acceptor_->async_accept(loop, [this, &loop](const std::error_code& error,
                                                asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;  // the listener was closed
        if (error == asio::error::no_descriptors ||
            error == std::errc::too_many_files_open_in_system) {
            pauseAccepting();
            return;
        }
        if (!error) {
            std::error_code ignored;  // option tuning only; the connection works without them
            socket.set_option(asio::socket_base::reuse_address(true), ignored);
            socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            auto connection = std::make_shared<ClientConnection>(
                loop, std::make_unique<TcpByteStream>(std::move(socket)), context_);
            asio::post(loop, [connection] { connection->start(); });
        }
        // Errors such as running out of descriptors affect one accept, not the listener.
        acceptNext();
    });
}

// Out of descriptors: retrying at once would fail at once and spin a core. Accepting resumes when
// a connection closes, or after a second (a descriptor may also come free elsewhere).
void ProxyServer::pauseAccepting() {
    if (acceptPaused_) return;
    acceptPaused_ = true;
    kLog.status("Out of file descriptors: accepting paused until a connection closes");
    acceptRetry_->expires_after(std::chrono::seconds(1));
    acceptRetry_->async_wait([this](const std::error_code& error) {
        if (!error) resumeAccepting();
    });
}

void ProxyServer::resumeAccepting() {
    if (!acceptPaused_) return;
    acceptPaused_ = false;
    acceptRetry_->cancel();
    acceptNext();
}

std::error_code ProxyServer::stop() {
    if (stopped_) return {};
    stopped_ = true;
    std::error_code result;
    if (acceptor_) {
        std::promise<std::error_code> closed;
        asio::post(group_.loop(0), [this, &closed] {
            std::error_code error;
            acceptPaused_ = false;
            acceptRetry_->cancel();
            acceptor_->close(error);
            closed.set_value(error);
        });
        result = closed.get_future().get();
        if (result) return result;
    }
    if (context_) {
        context_->registry.setOnRemoved(nullptr);
        context_->registry.closeAll();
    }
    group_.shutdownGracefully();
    acceptor_.reset();
    if (context_) kLog.service("Proxy stopped");
    return result;
}

}  // namespace morvalen
