#include "cli/ClearCommand.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "cli/CommandArguments.h"
#include "cli/CommandDatabase.h"
#include "platform/DataFolder.h"
#include "storage/AlertRecords.h"
#include "storage/PersistenceManager.h"
#include "storage/RecordingLock.h"
#include "storage/TrafficRecords.h"

namespace morvalen::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: morvalen-proxy clear [--history] [--all]\n"
    "\n"
    "clear            removes the recorded traffic from the database (alerts and whitelist stay)\n"
    "clear --history  removes the history file (the list a window shows at start)\n"
    "clear --all      both, and the stored alerts; the whitelist stays\n"
    "\n"
    "The database can be cleared while a program records into the data folder. The history\n"
    "file cannot: that program writes it again from its list, so --history and --all refuse\n"
    "and change nothing; clear it from that program's window, or stop it first.\n";

int usageError(const std::string& message) {
    std::cerr << "morvalen-proxy clear: " << message << "\n\n" << kUsage;
    return 2;
}

std::string plural(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

int runClearCommand(const std::vector<std::string>& arguments) {
    bool traffic = true;
    bool history = false;
    bool alerts = false;
    for (const std::string& argument : arguments) {
        if (isHelp(argument)) {
            std::cout << kUsage;
            return 0;
        }
        if (argument == "--history") {
            history = true;
            traffic = alerts = false;
        } else if (argument == "--all") {
            traffic = history = alerts = true;
        } else {
            return usageError("unknown argument: " + argument);
        }
    }
    const auto folder = DataFolder::path();
    // Taken for the history file only, and held to the end, so that no recorder starts while
    // it is removed. Clearing the database needs no lock, and must not make a recorder that
    // starts meanwhile fail.
    std::optional<RecordingLock> lock;
    if (history && std::filesystem::exists(folder)) {
        std::string recorder;
        lock = RecordingLock::acquire(folder, recorder);
        if (!lock) {
            std::cerr << recorder
                      << "\nNothing was cleared: that program writes the history file again from its "
                         "list. Clear it from its window, or stop it and run this again.\n";
            return 1;
        }
    }
    if (traffic || alerts) {
        if (!std::filesystem::exists(DataFolder::transactionsDatabase())) {
            std::cerr << "No traffic recorded yet: nothing to clear in the database\n";
        } else {
            auto database = CommandDatabase::open(false);
            if (!database) return 1;
            std::size_t exchanges = 0;
            std::size_t removedAlerts = 0;
            const bool done = database->run("Clearing", [&](SqliteConnection& db) {
                if (traffic) exchanges = deleteAllTransactions(db);
                if (alerts) removedAlerts = deleteAllStoredAlerts(db);
            });
            if (!done) return 1;
            if (traffic) std::cerr << "Removed " << plural(exchanges, "recorded exchange") << "\n";
            if (alerts) std::cerr << "Removed " << plural(removedAlerts, "alert") << "\n";
        }
    }
    if (history) {
        const auto file = PersistenceManager::historyFileIn(folder);
        std::error_code error;
        const bool removed = std::filesystem::remove(file, error);
        if (error) {
            std::cerr << "Cannot remove " << file.string() << ": " << error.message() << "\n";
            return 1;
        }
        std::cerr << (removed ? "Removed " : "No history file at ") << file.string() << "\n";
    }
    return 0;
}

}  // namespace morvalen::cli
