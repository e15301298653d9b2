#include "platform/DataFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DateTime.h"
#include "platform/PrivateFiles.h"

namespace morvalen {

namespace {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    throw std::filesystem::filesystem_error("no home directory",
                                            std::error_code(ENOENT, std::generic_category()));
}

// "20260115T020304Z": the ISO 8601 basic form, which has no characters file names avoid.
std::string fileNameTime() {
    std::string stamp;
    for (const char c : formatIso8601(now())) {
        if (c != '-' && c != ':') stamp += c;
    }
    return stamp;
}

}  // namespace

std::filesystem::path DataFolder::path() { return homeDirectory() / ".morvalen-proxy"; }

std::filesystem::path DataFolder::transactionsDatabase() { return path() / "transactions.db"; }

bool DataFolder::ensureExists(const std::filesystem::path& folder) {
    if (std::filesystem::is_directory(folder)) return false;
    if (const auto error = createPrivateFolders(folder)) {
        throw std::filesystem::filesystem_error("cannot create directory", folder, error);
    }
    return true;
}

void DataFolder::createPrivateFile(const std::filesystem::path& file) {
    constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOwnerReadWrite);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) return;
        throw std::filesystem::filesystem_error("cannot create file", file,
                                                std::error_code(error, std::generic_category()));
    }
    // The umask may have removed owner bits; the owner needs both.
    const int chmodResult = ::fchmod(fd, kOwnerReadWrite);
    const std::error_code chmodError(errno, std::generic_category());
    ::close(fd);
    if (chmodResult != 0) {
        throw std::filesystem::filesystem_error("cannot set file mode", file, chmodError);
    }
}

std::filesystem::path DataFolder::keepAside(const std::filesystem::path& file) {
    const std::string base = file.string() + ".corrupt-" + fileNameTime();
    std::filesystem::path aside = base;
    for (int copy = 2; std::filesystem::exists(aside); ++copy) {
        aside = base + "-" + std::to_string(copy);
    }
    std::filesystem::rename(file, aside);
    return aside;
}

}  // namespace morvalen
