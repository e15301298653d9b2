#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace morvalen {

// The file that keeps the program's credentials when no Secret Service answers: one JSON object
// {"service": {"account": "secret"}} of its own (never the settings file), mode 0600 (a wider
// mode is narrowed when it is read), replaced whole and atomically on every change. Not
// thread-safe: the credential store uses it from its queue only.
class CredentialFile {
public:
    using Key = std::pair<std::string, std::string>;  // service, account
    using Items = std::map<Key, std::string>;

    explicit CredentialFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_; }

    // The items in the file; a missing file holds none. A file that cannot be read, or holds
    // something else, is kept aside as "<name>.corrupt-<UTC time>" with a line saying so, and
    // holds none.
    Items load() const;
    // Replaces the file with the items (creating its folder, 0700, when missing).
    std::error_code save(const Items& items) const;

private:
    std::filesystem::path file_;
};

}  // namespace morvalen
