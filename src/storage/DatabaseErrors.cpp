#include "storage/DatabaseErrors.h"

#include <sqlite3.h>

#include "platform/Log.h"
#include "storage/SqliteHandle.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"DatabaseManager"};

const SqliteError* asSqliteError(const std::exception& error) {
    return dynamic_cast<const SqliteError*>(&error);
}

}  // namespace

void reportDatabaseLine(const std::string& line) { kLog.aside(line); }

void reportDatabaseError(std::string_view prefix, const std::exception& error) {
    reportDatabaseLine(std::string(prefix) + error.what());
}

bool wasInterrupted(const std::exception& error) {
    const auto* sqlite = asSqliteError(error);
    return sqlite != nullptr && sqlite->primaryCode() == SQLITE_INTERRUPT;
}

bool isStorageFailure(const std::exception& error) {
    const auto* sqlite = asSqliteError(error);
    if (sqlite == nullptr) return false;
    switch (sqlite->primaryCode()) {
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return true;
        default:
            return false;
    }
}

}  // namespace morvalen
