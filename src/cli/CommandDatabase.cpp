#include "cli/CommandDatabase.h"

#include <sqlite3.h>

#include <iostream>
#include <optional>

#include "platform/DataFolder.h"

namespace morvalen::cli {

CommandDatabase::CommandDatabase(const std::filesystem::path& file)
    : database_(file, loop_, DatabaseManager::Role::reader) {}

std::unique_ptr<CommandDatabase> CommandDatabase::open(bool create) {
    const auto file = DataFolder::transactionsDatabase();
    if (!create && !std::filesystem::exists(file)) {
        std::cerr << "Nothing recorded yet (" << file.string() << " does not exist)\n";
        return nullptr;
    }
    auto database = std::make_unique<CommandDatabase>(file);
    if (const auto& failure = database->database_.startupError()) {
        std::cerr << "Cannot open " << file.string() << ": " << *failure << "\n";
        return nullptr;
    }
    return database;
}

bool CommandDatabase::run(std::string_view what, const std::function<void(SqliteConnection&)>& work) {
    std::optional<std::string> failure;
    database_.runOnDatabaseQueue([&](SqliteConnection* db) {
        if (db == nullptr) {
            failure = "the database is not available";
            return;
        }
        try {
            work(*db);
        } catch (const SqliteError& error) {
            failure = error.primaryCode() == SQLITE_BUSY
                          ? "another program held the database locked for too long; try again"
                          : error.what();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    database_.waitUntilIdle();
    loop_.drain();
    if (!failure) return true;
    std::cerr << what << " failed: " << file().string() << ": " << *failure << "\n";
    return false;
}

}  // namespace morvalen::cli
