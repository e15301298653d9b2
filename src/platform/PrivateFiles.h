#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace morvalen {

// Files that hold the user's own data (settings, history) are private to the user: folders 0700,
// files 0600.

// Creates `folder` and any missing parents with mode 0700. Existing folders are left as they are.
std::error_code createPrivateFolders(const std::filesystem::path& folder);

// Replaces `file` in one step: the bytes go to a temporary file in the same folder, which is
// flushed to disk, given mode 0600 and renamed over `file`. On failure the old file is untouched
// and no temporary file is left behind. The folder must exist.
std::error_code writeFileAtomically(const std::filesystem::path& file, std::string_view contents);

// Appends bytes to the file being written; returns the failure, if any.
using FileChunkWriter = std::function<std::error_code(std::string_view chunk)>;
// As writeFileAtomically, for contents too large to hold in memory at once: `produce` writes
// them piece by piece. A failure it returns (its own or the writer's) leaves the old file
// untouched.
std::error_code streamFileAtomically(const std::filesystem::path& file,
                                     const std::function<std::error_code(const FileChunkWriter&)>& produce);

// Removes the temporary files that writes of `file` by the two functions above left behind when
// the process was killed mid-write ("<name>.XXXXXX" beside it). Call it only while nothing else
// writes the file. Returns how many were removed; a folder that cannot be read removes none.
std::size_t removeLeftoverTemporaries(const std::filesystem::path& file);
// Gives an existing file mode 0600 when its mode lets anyone but its owner in (a mode a user or
// another program set); `narrowed` tells whether it did. A missing file is left missing, with
// no error.
std::error_code narrowToPrivateMode(const std::filesystem::path& file, bool& narrowed);

// Reads the whole file into `contents`. A missing file gives std::errc::no_such_file_or_directory.
std::error_code readWholeFile(const std::filesystem::path& file, std::string& contents);

}  // namespace morvalen
