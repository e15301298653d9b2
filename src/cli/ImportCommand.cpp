#include "cli/ImportCommand.h"

#include <algorithm>
#include <iostream>
#include <span>

#include "cli/CommandArguments.h"
#include "cli/CommandDatabase.h"
#include "cli/OutputLine.h"
#include "cli/TransactionLine.h"
#include "platform/PrivateFiles.h"
#include "storage/HARImporter.h"
#include "storage/TrafficRecords.h"

namespace morvalen::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: morvalen-proxy import FILE.har\n"
    "\n"
    "Stores the exchanges of a HAR file (1.2, as browsers and other tools export it) as\n"
    "recorded traffic: searchable, exportable and replayable like captured ones. Each is\n"
    "printed as `search` prints it. Entries that cannot be read are skipped and counted; a\n"
    "file that is not HAR is refused and nothing is stored. Works while a program records\n"
    "into the same data folder (its window lists the imported exchanges after a search).\n";

// Exchanges stored per database transaction: a recorder beside us waits at most for one part.
constexpr std::size_t kPart = 100;

int usageError(const std::string& message) {
    std::cerr << "morvalen-proxy import: " << message << "\n\n" << kUsage;
    return 2;
}

}  // namespace

int runImportCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && isHelp(arguments[0])) {
        std::cout << kUsage;
        return 0;
    }
    if (arguments.size() != 1) return usageError("expected one HAR file");
    const std::string& file = arguments[0];
    std::string text;
    if (const auto error = readWholeFile(file, text)) {
        std::cerr << "Cannot read " << file << ": " << error.message() << "\n";
        return 1;
    }
    HARImport imported = importHAR(text);
    text = {};
    if (imported.refusal) {
        std::cerr << file << " is " << *imported.refusal << "; nothing was imported\n";
        return 1;
    }
    auto database = CommandDatabase::open(true);
    if (!database) return 1;
    const std::span<const Transaction> all(imported.transactions);
    std::size_t stored = 0;
    while (stored < all.size()) {
        const auto part = all.subspan(stored, std::min(kPart, all.size() - stored));
        if (!database->run("Import", [&](SqliteConnection& db) { insertTransactions(db, part); })) {
            std::cerr << "Stored " << stored << " of " << all.size() << " exchanges before the failure\n";
            return 1;
        }
        for (const Transaction& transaction : part) {
            printOutputLine(transaction.id().toString() + " " + transactionLine(transaction));
        }
        stored += part.size();
    }
    std::cerr << "Imported " << stored << " exchange" << (stored == 1 ? "" : "s") << " from " << file;
    if (imported.skipped > 0) {
        std::cerr << "; skipped " << imported.skipped << " unreadable entr" << (imported.skipped == 1 ? "y" : "ies");
    }
    std::cerr << "\n";
    return 0;
}

}  // namespace morvalen::cli
