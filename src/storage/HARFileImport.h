#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "storage/SqliteHandle.h"

namespace morvalen {

struct HARFileImport {
    std::size_t stored = 0;
    std::size_t skipped = 0;  // entries that could not be read
    bool failed = false;      // the file was refused, or storing failed part-way
    // One line for the user: "Imported 12 exchanges from F (skipped 1 unreadable entry)", or
    // why nothing (or not everything) was imported.
    std::string summary;
};

// Reads a HAR file (importHAR) and stores its exchanges in parts of 100, each one SQLite
// transaction, so a recorder beside it waits for one part at most. A null connection (the
// database is unavailable) imports nothing. For the database queue.
HARFileImport importHARFile(SqliteConnection* db, const std::filesystem::path& file);

}  // namespace morvalen
