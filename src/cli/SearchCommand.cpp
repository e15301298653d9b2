#include "cli/SearchCommand.h"

#include <chrono>
#include <iostream>

#include "cli/TransactionLine.h"
#include "platform/Logger.h"
#include "platform/RunLoop.h"
#include "storage/DataFolder.h"
#include "storage/DatabaseManager.h"

namespace morvalen::cli {

int runSearch(const SearchOptions& options) {
    const auto file = DataFolder::transactionsDatabase();
    if (!std::filesystem::exists(file)) {
        std::cerr << "No traffic recorded yet (" << file.string() << " does not exist)\n";
        return 1;
    }
    RunLoop mainLoop;
    // The database runs in WAL mode, so reading here is safe while a proxy is writing.
    DatabaseManager database(file, mainLoop);
    bool done = false;
    database.search(options.query, options.includeBodies, !options.oldestFirst, options.limit,
                    [&](std::vector<Transaction> rows) {
                        for (const Transaction& transaction : rows) {
                            printLine(transactionLine(transaction));
                        }
                        done = true;
                    });
    mainLoop.runUntil([&] { return done; }, std::chrono::hours(1));
    return 0;
}

}  // namespace morvalen::cli
