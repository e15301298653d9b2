#include "cli/StoredTrafficCommands.h"

#include <chrono>
#include <iostream>
#include <optional>

#include "cli/TransactionLine.h"
#include "platform/HttpClient.h"
#include "platform/Logger.h"
#include "platform/RunLoop.h"
#include "session/Replay.h"
#include "storage/DataFolder.h"
#include "storage/DatabaseManager.h"
#include "storage/HARExporter.h"
#include "storage/HARFiles.h"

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

    std::vector<Transaction> search(const SearchOptions& options) {
        std::optional<std::vector<Transaction>> found;
        database_.search(options.query, options.includeBodies, !options.oldestFirst, options.limit,
                         [&](std::vector<Transaction> rows) { found = std::move(rows); });
        loop_.runUntil([&] { return found.has_value(); }, noTimeLimit);
        return found.value_or(std::vector<Transaction>{});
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
    // The id comes first so that a line can be handed to `replay`.
    for (const Transaction& transaction : traffic.search(options)) {
        printLine(transaction.id().toString() + " " + transactionLine(transaction));
    }
    return 0;
}

int runHarExport(const SearchOptions& options) {
    const auto file = StoredTraffic::existingFile();
    if (!file) return 1;
    StoredTraffic traffic(*file);
    const std::vector<Transaction> selected = traffic.search(options);
    if (!options.outputFile.empty()) return exportHARFile(selected, options.outputFile) ? 0 : 1;
    const auto document = HARExporter::exportTransactions(selected);
    if (!document) {
        std::cerr << "HAR export failed\n";
        return 1;
    }
    std::cout << *document << "\n";
    return 0;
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
    printLine(transactionLine(*replayed));
    traffic.store(std::move(*replayed));
    return answered ? 0 : 1;
}

}  // namespace morvalen::cli
