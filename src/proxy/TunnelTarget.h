#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "proxy/CaptureHooks.h"
#include "proxy/PipePeer.h"
#include "proxy/TunnelRecord.h"

namespace morvalen {

class ClientConnection;

// The proxy's own TCP connection to the target of a CONNECT tunnel that it relays rather than
// reads. It is opened early, while the client is still silent, to see whether the target speaks
// first (SSH, SMTP, IMAP, FTP, database servers), or once the client's first bytes turn out to be
// neither TLS nor HTTP. Until relay() the target is only watched; afterwards bytes go both ways
// unchanged, with the back-pressure of the 101 pipe, and each side's end is passed on to the
// other (a half-closed side stays half-closed). The tunnel is recorded when it ends.
//
// Lives on the client connection's event loop; the client connection holds it and closes it.
class TunnelTarget final : public PipePeer, public std::enable_shared_from_this<TunnelTarget> {
public:
    TunnelTarget(asio::io_context& loop, std::weak_ptr<ClientConnection> client,
                 RelayedTunnel tunnel, asio::ip::tcp::endpoint proxyListening,
                 TransactionCallback onTransaction);
    ~TunnelTarget() override;
    TunnelTarget(const TunnelTarget&) = delete;
    TunnelTarget& operator=(const TunnelTarget&) = delete;

    // Resolves and connects. While watched, a target whose first bytes show it speaks first
    // calls the client's onTunnelTargetSpoke(); one that cannot be reached, that closes, or that
    // only answers like an idle HTTP server calls onTunnelTargetLeft().
    void open();
    // Relays from now on: what the target sent while watched goes to the client first. Failing to
    // reach the target now closes the client's connection (nothing else can tell it).
    void relay();

    void sendRaw(std::string_view bytes) override;
    bool outputCongested() const override;
    void whenOutputDrains(std::function<void()> resume) override;
    // The client ended its side: the target's side ends once what waits for it has been written.
    void endOutput();
    // The target ended its side.
    bool inputEnded() const { return inputEnded_; }

    // Closes the connection; a relayed tunnel is recorded now.
    void close();

private:
    void onResolved(const std::error_code& error, asio::ip::tcp::resolver::results_type results);
    void onConnected(const std::error_code& error);
    void leave(const std::string& reason, bool unreachable);
    void readMore();
    void onRead(const std::error_code& error, std::size_t count);
    void watch(std::string_view bytes);
    void passToClient(std::string_view bytes);
    void writeNext();
    void onWritten(const std::error_code& error, std::size_t count);
    void shutdownOutputIfDone();
    std::string describe() const;

    asio::ip::tcp::resolver resolver_;
    asio::ip::tcp::socket socket_;
    std::weak_ptr<ClientConnection> client_;
    RelayedTunnel tunnel_;
    asio::ip::tcp::endpoint proxyListening_;
    TransactionCallback onTransaction_;
    std::unique_ptr<char[]> readBuffer_;
    std::string greeting_;  // what the target sent while watched
    std::deque<std::string> outgoing_;
    std::size_t queuedBytes_ = 0;
    std::function<void()> drainWaiter_;
    std::uint64_t bytesToTarget_ = 0;
    std::uint64_t bytesFromTarget_ = 0;
    bool connected_ = false;
    bool relaying_ = false;
    bool reading_ = false;
    bool writing_ = false;
    bool outputEnding_ = false;  // the client ended its side
    bool outputEnded_ = false;
    bool inputEnded_ = false;
    bool closed_ = false;
};

}  // namespace morvalen
