#include "storage/RecordingLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DataFolder.h"

namespace morvalen {

namespace {

std::string systemError(int error) { return std::strerror(error); }

// The holder's process id as it wrote it, or "" when unreadable.
std::string holderOf(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::optional<RecordingLock> RecordingLock::acquire(const std::filesystem::path& folder,
                                                    std::string& refusal) {
    try {
        DataFolder::ensureExists(folder);
    } catch (const std::exception& error) {
        refusal = "Cannot use the data folder " + folder.string() + ": " + error.what();
        return std::nullopt;
    }
    const auto file = folder / "recording.lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        refusal = "Cannot open " + file.string() + ": " + systemError(errno);
        return std::nullopt;
    }
    RecordingLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            const std::string holder = holderOf(fd);
            refusal = "Another morvalen-proxy" + (holder.empty() ? "" : " (process " + holder + ")") +
                      " is already recording into " + folder.string() +
                      "; stop it first (search, har and replay work meanwhile)";
        } else {
            refusal = "Cannot lock " + file.string() + ": " + systemError(error);
        }
        return std::nullopt;
    }
    // For the message another program shows; the lock itself does not depend on it, so a
    // failed write only leaves that message without the process id.
    const std::string pid = std::to_string(::getpid()) + "\n";
    const bool recorded = ::ftruncate(fd, 0) == 0 &&
                          ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    static_cast<void>(recorded);
    return lock;
}

RecordingLock::~RecordingLock() {
    if (fd_ >= 0) ::close(fd_);
}

RecordingLock::RecordingLock(RecordingLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RecordingLock& RecordingLock::operator=(RecordingLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace morvalen
