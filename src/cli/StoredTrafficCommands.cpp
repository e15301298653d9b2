#include "cli/StoredTrafficCommands.h"

#include <chrono>
#include <functional>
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
#include "storage/WebSocketMessageStore.h"
#include "platform/PrivateFiles.h"
#include "storage/TransactionSearch.h"

namespace morvalen::cli {

namespace {

constexpr auto noTimeLimit = std::chrono::hours(24);

// The stored database, opened for one command. WAL mode makes this safe while a proxy records.
void reportSkipped(std::size_t count) {
    std::cerr << "Skipped " << count << " unreadable stored exchange" << (count == 1 ? "" : "s") << "\n";
}

class StoredTraffic {
public:
    static std::optional<std::filesystem::path> existingFile() {
        auto file = DataFolder::transactionsDatabase();
        if (std::filesystem::exists(file)) return file;
        std::cerr << "No traffic recorded yet (" << file.string() << " does not exist)\n";
        return std::nullopt;
    }

    // A reader: a recording run may be using the file, and owns its checks.
    explicit StoredTraffic(const std::filesystem::path& file)
        : database_(file, loop_, DatabaseManager::Role::reader) {}

    // The failure that makes the database unusable, already said on standard error.
    bool reportUnusable() const {
        const auto& failure = database_.startupError();
        if (failure) {
            std::cerr << "Cannot read " << database_.databaseFile().string() << ": " << *failure
                      << "\n";
        }
        return failure.has_value();
    }

    // The selection, or nothing after saying on standard error why the search failed. Rows that
    // cannot be read back are left out and counted there.
    // Only what a listing line shows is read: a selection of large exchanges prints as fast as
    // one of small ones.
    std::optional<std::vector<TrafficListRow>> search(const SearchOptions& options) {
        SearchRows<TrafficListRow> found;
        std::optional<std::string> failure;
        database_.runOnDatabaseQueue([&](SqliteConnection* db) {
            if (!db) {
                failure = "the database is not available";
                return;
            }
            try {
                const bool newestFirst = options.order == SearchOrder::newestFirst;
                found = searchTrafficListRows(*db, options.query, options.includeBodies,
                                              newestFirst, options.limit.value_or(-1));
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
        if (found.skipped > 0) {
            reportSkipped(found.skipped);
        }
        return std::move(found.rows);
    }

    // Hands each selected transaction to `add`, one at a time in selection order, reading the
    // next only after the last was handed on. A row that cannot be read is skipped and counted
    // on standard error. False after saying on standard error why the search failed, or when
    // `add` refused.
    bool forEachSelected(
        const SearchOptions& options,
        const std::function<bool(const Transaction&, const std::vector<WebSocketMessage>&)>& add) {
        std::optional<std::string> failure;
        bool refused = false;
        std::size_t skipped = 0;
        database_.runOnDatabaseQueue([&](SqliteConnection* db) {
            if (!db) {
                failure = "the database is not available";
                return;
            }
            try {
                const bool newestFirst = options.order == SearchOrder::newestFirst;
                const auto ids = searchTransactionIds(*db, options.query, options.includeBodies,
                                                      newestFirst, options.limit.value_or(-1));
                for (const auto& idText : ids) {
                    std::optional<Transaction> transaction;
                    try {
                        if (const auto id = Uuid::parse(idText)) transaction = findTransaction(*db, *id);
                    } catch (const SqliteError&) {
                        throw;  // the database itself failed: the export ends
                    } catch (const std::runtime_error&) {
                        // One row that cannot be read back: counted below.
                    }
                    if (!transaction) {
                        ++skipped;
                        continue;
                    }
                    // A WebSocket exchange comes with its messages (read after it, one exchange
                    // at a time like the rest).
                    std::vector<WebSocketMessage> messages;
                    if (transaction->webSocket()) messages = readWebSocketMessages(*db, transaction->id());
                    if (!add(*transaction, messages)) {
                        refused = true;
                        return;
                    }
                }
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
        database_.waitUntilIdle();
        if (skipped > 0) reportSkipped(skipped);
        if (failure) {
            std::cerr << "Search error: " << database_.databaseFile().string() << ": " << *failure
                      << "\n";
            return false;
        }
        return !refused;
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
    for (const TrafficListRow& row : *selected) {
        printOutputLine(row.id.toString() + " " + transactionLine(row));
    }
    return 0;
}

int runHarExport(const SearchOptions& options) {
    const auto file = StoredTraffic::existingFile();
    if (!file) return 1;
    StoredTraffic traffic(*file);
    if (traffic.reportUnusable()) return 1;
    // Written entry by entry as the exchanges are read, so the export holds one at a time.
    if (!options.outputFile.empty()) {
        // An existing output file is kept unless the whole document was written.
        bool complete = false;
        const auto error = streamFileAtomically(
            options.outputFile, [&](const FileChunkWriter& write) -> std::error_code {
                std::error_code failed;
                HARDocumentWriter writer([&](std::string_view text) {
                    failed = write(text);
                    return !failed;
                });
                complete = traffic.forEachSelected(
                               options, [&](const Transaction& t, const std::vector<WebSocketMessage>& messages) {
                                   return writer.add(t, messages);
                               }) &&
                           writer.finish();
                if (failed) return failed;
                return complete ? std::error_code() : std::make_error_code(std::errc::operation_canceled);
            });
        if (error && complete) {
            std::cerr << "HAR export failed: " << options.outputFile << ": "
                      << error.message() << "\n";
        } else if (error) {
            std::cerr << "HAR export failed: " << options.outputFile << " was left as it was\n";
        }
        return error ? 1 : 0;
    }
    bool wrote = false;
    HARDocumentWriter writer([&wrote](std::string_view text) {
        wrote = true;
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(std::cout);
    });
    const bool complete =
        traffic.forEachSelected(options, [&](const Transaction& t, const std::vector<WebSocketMessage>& messages) {
                                   return writer.add(t, messages);
                               }) &&
        writer.finish();
    if (wrote) std::cout << "\n";
    std::cout.flush();
    if (!complete && wrote) {
        std::cerr << "HAR export failed: the document on standard output is incomplete\n";
    }
    return complete && std::cout ? 0 : 1;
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
