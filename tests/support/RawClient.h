#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvalen::test {

// A blocking TCP client for sending exact bytes and reading exact answers. Every read gives up
// after a time-out so a test never hangs.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, int timeoutMs = 10000);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    void send(const std::string& bytes);
    // Reads one HTTP response (head plus Content-Length, chunked or close-delimited body).
    // Nothing when the connection closed first or the time-out passed.
    std::optional<std::string> readResponse(bool headRequest = false);
    // Reads until the peer closes; returns everything read. True in closedByPeer when it did.
    std::string readUntilClosed(bool* closedByPeer = nullptr);
    void shutdownWrite();
    void close();

private:
    bool fill();

    int fd_ = -1;
    std::string buffer_;
};

// The status code on the first line of a response, or 0.
int statusOf(const std::string& response);
// The body of a response read by readResponse (after the blank line).
std::string bodyOf(const std::string& response);

}  // namespace morvalen::test
