#include "cli/LineReader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace morvalen::cli {

LineReader::LineReader(int fd, std::function<void(std::string)> onLine, std::function<void()> onEnd)
    : onLine_(std::move(onLine)), onEnd_(std::move(onEnd)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    thread_ = std::thread([this, fd] { run(fd); });
}

LineReader::~LineReader() {
    if (wakeWrite_ >= 0) {
        const char stop = 's';
        (void)!::write(wakeWrite_, &stop, 1);
    }
    thread_.join();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void LineReader::run(int fd) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, wakeRead_ >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            onEnd_();
            return;
        }
        if (fds[1].revents != 0) return;  // stopping
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (!pending.empty()) onLine_(pending);
            onEnd_();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            onLine_(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

}  // namespace morvalen::cli
