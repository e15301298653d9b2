#include "platform/PrivateFiles.h"

#include <cctype>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"

namespace morvalen {

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Removes the temporary file unless the rename took it over.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

std::error_code writeAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Makes the rename itself durable; some file systems cannot sync a folder, which is not an error.
void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

std::error_code createPrivateFolders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::is_directory(folder)) return {};
    const auto parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto error = createPrivateFolders(parent)) return error;
    }
    if (::mkdir(folder.c_str(), S_IRWXU) != 0) {
        const auto error = lastError();
        if (error == std::errc::file_exists && std::filesystem::is_directory(folder)) return {};
        return error;
    }
    return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents) {
    return streamFileAtomically(file, [contents](const FileChunkWriter& write) { return write(contents); });
}

std::error_code streamFileAtomically(const std::filesystem::path& file,
                                     const std::function<std::error_code(const FileChunkWriter&)>& produce) {
    std::string pattern = file.string() + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so the bytes are never readable by others.
    FileDescriptor fd(::mkstemp(pattern.data()));
    if (!fd.valid()) return lastError();
    TemporaryFile temporary(pattern);

    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return lastError();
    const FileChunkWriter write = [&fd](std::string_view chunk) { return writeAll(fd.get(), chunk); };
    if (auto error = produce(write)) return error;
    if (::fsync(fd.get()) != 0) return lastError();
    if (auto error = fd.close()) return error;
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) return lastError();
    temporary.release();
    syncFolder(file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path());
    return {};
}

namespace {

// mkstemp's "XXXXXX" becomes six random letters and digits. A suffix without a digit or a capital
// (a chance of 1 in 180) is left alone: it may be a name a person gave, such as "history.json.backup".
bool isTemporaryOf(const std::string& name, const std::string& target) {
    constexpr std::size_t kSuffix = 6;
    if (name.size() != target.size() + 1 + kSuffix || !name.starts_with(target + ".")) return false;
    bool random = false;
    for (std::size_t i = target.size() + 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c)) return false;
        if (std::isdigit(c) || std::isupper(c)) random = true;
    }
    return random;
}

}  // namespace

std::size_t removeLeftoverTemporaries(const std::filesystem::path& file) {
    const std::filesystem::path folder =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const std::string target = file.filename().string();
    std::size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!isTemporaryOf(entry->path().filename().string(), target)) continue;
        std::error_code gone;
        if (std::filesystem::remove(entry->path(), gone)) ++removed;
    }
    return removed;
}

std::error_code narrowToPrivateMode(const std::filesystem::path& file, bool& narrowed) {
    narrowed = false;
    // Through a descriptor, so that the file looked at is the file changed.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return {};
        return lastError();
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return lastError();
    if ((status.st_mode & (S_IRWXG | S_IRWXO | S_IXUSR)) == 0) return {};
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return lastError();
    narrowed = true;
    return {};
}

std::error_code readWholeFile(const std::filesystem::path& file, std::string& contents) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return lastError();
    std::string bytes;
    // Room for the whole file at once: growing a string of a hundred megabytes by doubling
    // copies it again at every step.
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    contents = std::move(bytes);
    return {};
}

}  // namespace morvalen
