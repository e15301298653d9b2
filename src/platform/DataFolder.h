#pragma once

#include <filesystem>

namespace morvalen {

// The per-user data folder, ~/.morvalen-proxy, shared by the database, the history file and the
// certificate files. Its contents are private to the user, hence mode 0700.
class DataFolder {
public:
    // $HOME/.morvalen-proxy (the password database's home when HOME is unset).
    static std::filesystem::path path();
    // path() / "transactions.db".
    static std::filesystem::path transactionsDatabase();
    // Creates `folder` and any missing parents with mode 0700 when it does not exist yet; an
    // existing folder is left as it is. Returns true when the folder was created. Throws
    // std::filesystem::filesystem_error when it cannot be created.
    static bool ensureExists(const std::filesystem::path& folder);
    // Creates an empty file with mode 0600 when it does not exist yet, so that a file opened
    // later (and the side files SQLite gives the same mode) is never readable by others. An
    // existing file is left as it is. Throws std::filesystem::filesystem_error.
    static void createPrivateFile(const std::filesystem::path& file);
    // Renames a file that cannot be used to "<name>.corrupt-<UTC time>" beside it (a number is
    // added when that name is taken), so that writing a new one never destroys the user's data.
    // Returns the new path; throws std::filesystem::filesystem_error when it cannot be renamed.
    static std::filesystem::path keepAside(const std::filesystem::path& file);
};

}  // namespace morvalen
