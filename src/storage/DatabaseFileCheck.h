#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "storage/SqliteHandle.h"

namespace morvalen {

// The start-up check of the traffic database, and what is done with a damaged one.

// True when SQLite's failure is about the file's contents (SQLITE_CORRUPT, SQLITE_NOTADB) rather
// than about reaching it.
bool saysDamaged(const SqliteError& error);

// Reads the whole database with PRAGMA quick_check (which writes nothing) and returns what is
// wrong with it, or nothing when it is sound. Failures that say nothing about the contents (a
// lock held too long, an I/O error, SQLITE_INTERRUPT) throw SqliteError.
std::optional<std::string> findDatabaseDamage(SqliteConnection& db);

// Renames the file to "<name>.corrupt-<UTC time>" (DataFolder::keepAside) and its journal files
// ("-journal", "-wal", "-shm") to the new name with the same endings, so that SQLite opens the
// copy with its last writes. Returns the new path; throws std::filesystem::filesystem_error when
// a file cannot be renamed.
std::filesystem::path keepDatabaseAside(const std::filesystem::path& file);

}  // namespace morvalen
