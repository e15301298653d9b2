#pragma once

#include <string>
#include <vector>

#include "storage/SqliteHandle.h"

namespace morvalen {

// The stored domain whitelist, read and changed on a connection; each throws SqliteError.
// Entries are stored as the callers give them; the terminal and the window both store
// normalizedDomain() text.

// The enabled entries, in the order they were added.
std::vector<std::string> readWhitelist(SqliteConnection& db);
// False when the domain is listed already.
bool addToWhitelist(SqliteConnection& db, const std::string& domain);
// False when the domain was not listed.
bool removeFromWhitelist(SqliteConnection& db, const std::string& domain);

}  // namespace morvalen
