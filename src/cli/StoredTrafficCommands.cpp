#include "cli/StoredTrafficCommands.h"

#include <chrono>
#include <iostream>
#include <optional>

#include "cli/OutputLine.h"
#include "cli/TransactionLine.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "session/Replay.h"
#include "platform/DataFolder.h"
#include "storage/DatabaseManager.h"
#include "storage/HARExporter.h"
#include "storage/HARFiles.h"
#include "storage/TransactionSearch.h"

namespace morvalen::cli {

namespace {

constexpr auto noTimeLimit = std::chrono::hours(24);

// The stored database, opened for one command. WAL mode makes this safe while a proxy records.
class StoredTraffic {
public:
    static std::optional<std::filesystem::path> existingFile() {
        auto file = DataFolder::transactionsDatabase();
        if (std::filesystem::exists(file)) return file;
        std::cerr << "No traffic recorded yet (" << file.string() << " does not exist)\n";
        return std::nullopt;
    }

    explicit StoredTraffic(const std::filesystem::path& file) : database_(file, loop_) {}

    // The failure that makes the database unusable, already said on standard error.
    bool reportUnusable() const {
        const auto& failure = database_.startupError();
        if (failure) {
            std::cerr << "Cannot read " << database_.databaseFile().string() << ": " << *failure
                      << "\n";
        }
        return failure.has_value();
    }

    // The selection, or nothing after saying on standard error why the search failed.
    std::optional<std::vector<Transaction>> search(const SearchOptions& options) {
        std::vector<Transaction> found;
        std::optional<std::string> failure;
        database_.runOnDatabaseQueue([&](SqliteConnection* db) {
            if (!db) {
                failure = "the database is not available";
                return;
            }
            try {
                const bool newestFirst = options.order == SearchOrder::newestFirst;
                found = searchTransactions(*db, options.query, options.includeBodies, newestFirst,
                                           options.limit.value_or(-1));
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
        database_.waitUntilIdle();
        if (failure) {
            std::cerr << "Search error: " << database_.databaseFile().string() << ": " << *failure
                      << "\n";
            return std::nullopt;
        }
        return found;
    }

    std::optional<Transaction> fetch(const Uuid& id) {
        bool done = false;
        std::optional<Transaction> found;
        database_.fetchTransaction(id, [&](std::optional<Transaction> row) {
            found = std::move(row);
            done = true;
        });
        loop_.runUntil([&] { return done; }, noTimeLimit);
        return found;
    }

    void store(Transaction transaction) {
        database_.insertTransaction(std::move(transaction));
        database_.waitUntilIdle();
        loop_.drain();
    }

private:
    RunLoop loop_;
    DatabaseManager database_;
};

}  // namespace

int runSearch(const SearchOptions& options) {
    const auto file = StoredTraffic::existingFile();
    if (!file) return 1;
    StoredTraffic traffic(*file);
    if (traffic.reportUnusable()) return 1;
    const auto selected = traffic.search(options);
    if (!selected) return 1;
    // The id comes first so that a line can be handed to `replay`.
    for (const Transaction& transaction : *selected) {
        printOutputLine(transaction.id().toString() + " " + transactionLine(transaction));
    }
    return 0;
}

int runHarExport(const SearchOptions& options) {
    const auto file = StoredTraffic::existingFile();
    if (!file) return 1;
    StoredTraffic traffic(*file);
    if (traffic.reportUnusable()) return 1;
    // Nothing is written, and an existing output file is kept, unless the search succeeded.
    const auto selected = traffic.search(options);
    if (!selected) return 1;
    if (!options.outputFile.empty()) return exportHARFile(*selected, options.outputFile) ? 0 : 1;
    const auto document = HARExporter::exportTransactions(*selected);
    if (!document) {
        std::cerr << "HAR export failed\n";
        return 1;
    }
    std::cout << *document << "\n";
    std::cout.flush();
    return std::cout ? 0 : 1;
}

int runReplay(const std::string& transactionId) {
    const auto id = Uuid::parse(transactionId);
    if (!id) {
        std::cerr << "Not a transaction id: " << transactionId << "\n";
        return 2;
    }
    const auto file = StoredTraffic::existingFile();
    if (!file) return 1;
    StoredTraffic traffic(*file);
    if (traffic.reportUnusable()) return 1;
    const auto original = traffic.fetch(*id);
    if (!original) {
        std::cerr << "No stored transaction with id " << transactionId << "\n";
        return 1;
    }
    const HttpClient client;
    auto replayed = sendReplayRequest(client, original->method(), original->url(),
                                      original->requestHeaders(), original->requestBody());
    if (!replayed) return 1;
    const bool answered = replayed->statusCode().has_value();
    printOutputLine(transactionLine(*replayed));
    traffic.store(std::move(*replayed));
    return answered ? 0 : 1;
}

}  // namespace morvalen::cli
