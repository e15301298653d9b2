#include "support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace morvalen::test {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string headerValue(const std::string& head, const std::string& name) {
    const std::string lowered = lower(head);
    const std::string wanted = "\r\n" + lower(name) + ":";
    const auto pos = lowered.find(wanted);
    if (pos == std::string::npos) return "";
    const auto start = pos + wanted.size();
    const auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    const auto first = value.find_first_not_of(" \t");
    return first == std::string::npos ? "" : value.substr(first);
}

}  // namespace

RawClient::RawClient(std::uint16_t port, int timeoutMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
}

RawClient::~RawClient() { close(); }

void RawClient::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

bool RawClient::fill() {
    if (fd_ < 0) return false;
    char chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> RawClient::readResponse(bool headRequest) {
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return std::nullopt;
    }
    const std::string head = buffer_.substr(0, headEnd);
    std::size_t end = headEnd + 4;
    const int status = statusOf(head);
    const bool noBody = headRequest || status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!noBody) {
        if (lower(headerValue(head, "Transfer-Encoding")).find("chunked") != std::string::npos) {
            for (;;) {
                std::size_t lineEnd;
                while ((lineEnd = buffer_.find("\r\n", end)) == std::string::npos) {
                    if (!fill()) return std::nullopt;
                }
                const std::size_t size = std::stoul(buffer_.substr(end, lineEnd - end), nullptr, 16);
                end = lineEnd + 2;
                if (size == 0) {
                    std::size_t trailerEnd;
                    for (;;) {
                        while ((trailerEnd = buffer_.find("\r\n", end)) == std::string::npos) {
                            if (!fill()) return std::nullopt;
                        }
                        const bool blank = trailerEnd == end;
                        end = trailerEnd + 2;
                        if (blank) break;
                    }
                    break;
                }
                while (buffer_.size() < end + size + 2) {
                    if (!fill()) return std::nullopt;
                }
                end += size + 2;
            }
        } else if (const std::string length = headerValue(head, "Content-Length"); !length.empty()) {
            end += std::stoul(length);
            while (buffer_.size() < end) {
                if (!fill()) return std::nullopt;
            }
        } else {
            while (fill()) {
            }
            end = buffer_.size();
        }
    }
    std::string response = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return response;
}

std::string RawClient::readUntilClosed(bool* closedByPeer) {
    bool closed = false;
    for (;;) {
        if (fd_ < 0) break;
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0) {
            closed = true;
            break;
        }
        if (n < 0) {
            closed = errno == ECONNRESET;
            break;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    if (closedByPeer) *closedByPeer = closed;
    std::string all = std::move(buffer_);
    buffer_.clear();
    return all;
}

void RawClient::shutdownWrite() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int statusOf(const std::string& response) {
    if (response.rfind("HTTP/", 0) != 0) return 0;
    const auto space = response.find(' ');
    if (space == std::string::npos) return 0;
    return std::atoi(response.c_str() + space + 1);
}

std::string bodyOf(const std::string& response) {
    const auto pos = response.find("\r\n\r\n");
    return pos == std::string::npos ? "" : response.substr(pos + 4);
}

}  // namespace morvalen::test
