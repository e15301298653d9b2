#include "storage/DatabaseFileCheck.h"

#include <sqlite3.h>

#include <array>

#include "platform/DataFolder.h"

namespace morvalen {

namespace {

constexpr std::array<const char*, 3> kJournalEndings = {"-journal", "-wal", "-shm"};

}  // namespace

bool saysDamaged(const SqliteError& error) {
    return error.primaryCode() == SQLITE_CORRUPT || error.primaryCode() == SQLITE_NOTADB;
}

std::optional<std::string> findDatabaseDamage(SqliteConnection& db) {
    std::string found;
    try {
        // The first problems are enough to say why the file is set aside.
        auto check = db.prepare("PRAGMA quick_check(5)");
        while (check.step()) {
            if (!found.empty()) found += "; ";
            found += check.columnText(0);
        }
    } catch (const SqliteError& error) {
        if (saysDamaged(error)) return std::string(error.what());
        throw;
    }
    if (found == "ok") return std::nullopt;
    return found;
}

std::filesystem::path keepDatabaseAside(const std::filesystem::path& file) {
    const std::filesystem::path aside = DataFolder::keepAside(file);
    for (const char* ending : kJournalEndings) {
        const std::filesystem::path journal = file.string() + ending;
        // A journal left at the path would be played back into the new database started there.
        if (std::filesystem::exists(journal)) std::filesystem::rename(journal, aside.string() + ending);
    }
    return aside;
}

}  // namespace morvalen
