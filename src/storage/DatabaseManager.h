#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/MainQueue.h"
#include "proxy/Transaction.h"
#include "proxy/SecurityModels.h"
#include "storage/SqliteHandle.h"
#include "storage/TrafficListRow.h"

namespace morvalen {

// The traffic database: captured transactions and their searches, plus the alert, whitelist and
// rule tables. All work after construction runs in submission order on one serial queue;
// completions run on the main queue, each exactly once, also when the database is unavailable or
// an operation fails (failures are printed as one line and give the empty result).
//
// Inserts queued back to back, with no other operation between them, are written in one SQLite
// transaction: live capture queues one insert per exchange, and a commit each would dominate.
class DatabaseManager {
public:
    using Completion = std::function<void()>;
    using SearchCompletion = std::function<void(std::vector<Transaction>)>;
    using ListSearchCompletion = std::function<void(std::vector<TrafficListRow>)>;

    // Opens (or creates) the database now, on the calling thread: the product passes
    // DataFolder::transactionsDatabase(). A missing folder is created with mode 0700 and a new
    // file gets mode 0600. Its lines (set-up, failures) go to standard error.
    DatabaseManager(std::filesystem::path databaseFile, MainQueue& mainQueue);
    // Finishes every operation already queued (their completions are still posted).
    ~DatabaseManager() = default;
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    void insertTransaction(Transaction transaction, Completion completion = {});
    // An empty query lists the newest rows (oldest first when !sortNewest); see TransactionSearch.h
    // for the free-text and key:value forms.
    void search(std::string query, bool includeBody, bool sortNewest, int limit,
                SearchCompletion completion);
    // The same search, giving the rows of the traffic list only (no headers or bodies read).
    void searchListRows(std::string query, bool includeBody, bool sortNewest, int limit,
                        ListSearchCompletion completion);
    // The stored transaction with this id, or nothing ("Search error: " on failure).
    void fetchTransaction(Uuid id, std::function<void(std::optional<Transaction>)> completion);
    // Removes the row with this id (none: nothing changes); alerts about it are kept.
    void deleteTransaction(Uuid id, Completion completion = {});
    // The stored transactions with these ids, in the same order; an id that is not stored (or
    // whose row cannot be read) gives nothing in its place.
    void fetchTransactions(std::vector<Uuid> ids,
                           std::function<void(std::vector<std::optional<Transaction>>)> completion);
    // Removes every row of "transactions"; the other tables are kept.
    void deleteAll(Completion completion = {});

    // Alert and whitelist store. Failures are printed and give the empty result.
    // Stores the alert and flags its transaction, when that is stored already.
    void insertAlert(SecurityAlert alert, Completion completion = {});
    // An unknown id changes nothing.
    void markAlertAsFalsePositive(Uuid alertId, bool isFalsePositive, Completion completion = {});
    void acknowledgeAlert(Uuid alertId, Completion completion = {});
    // The newest `limit` stored alerts, newest first (in the order they were stored); a row that
    // cannot be read back is skipped with a line.
    void fetchAlerts(std::size_t limit, std::function<void(std::vector<SecurityAlert>)> completion);
    void deleteAlerts(Completion completion = {});
    // Removes the alerts whose URL contains the domain text (ASCII case ignored; '%', '_' and '\'
    // match themselves) and passes on how many were removed.
    void deleteAlertsForDomain(std::string domain, std::function<void(int)> completion);
    void getWhitelistedDomains(std::function<void(std::vector<std::string>)> completion);
    // A domain already listed is refused by the unique constraint and stays listed once.
    void insertWhitelistDomain(std::string domain, Completion completion = {});
    // Removes the entry whose text equals the domain exactly.
    void deleteWhitelistDomain(std::string domain, Completion completion = {});

    // Blocks until every operation queued before the call has run (their completions may still be
    // waiting on the main queue). For shutdown, and for tests.
    void waitUntilIdle();

    // Runs work on the database queue after the reconnect rule, for the alert and whitelist
    // store. The connection is null when the database stays unavailable.
    void runOnDatabaseQueue(std::function<void(SqliteConnection*)> work);

    const std::filesystem::path& databaseFile() const { return databaseFile_; }
    // Why the set-up at construction failed (a file that is not a database, a folder that
    // cannot be written), or nothing when the database is ready. Every operation would fail the
    // same way, so a program that records refuses to start on it.
    const std::optional<std::string>& startupError() const { return startupError_; }

private:
    struct PendingInsert {
        Transaction transaction;
        Completion completion;
    };
    struct InsertBatch {
        std::vector<PendingInsert> inserts;
    };
    static constexpr std::size_t kMaxInsertBatch = 2000;

    // Returns the failure, or nothing when the database is ready.
    std::optional<std::string> setupDatabase();
    // The reconnect rule: a missing connection triggers one new set-up.
    SqliteConnection* connection();
    // Queues any operation but an insert; inserts queued later go to a new batch behind it.
    void enqueue(std::function<void()> task);
    // Runs search(connection) on the queue and posts its rows (none on failure) to completion.
    template <typename Row, typename Search>
    void enqueueSearch(Search search, std::function<void(std::vector<Row>)> completion);
    void writeInsertBatch(const std::shared_ptr<InsertBatch>& batch);
    void complete(Completion completion);

    std::filesystem::path databaseFile_;
    MainQueue& mainQueue_;
    // Touched by the constructor, then only on dbQueue_.
    std::optional<SqliteConnection> db_;
    std::optional<std::string> startupError_;  // written by the constructor only
    // The queued batch that new inserts may still join; null once any other operation has been
    // queued behind it or it has started. Held while queueing, so queue order is call order.
    std::mutex batchMutex_;
    std::shared_ptr<InsertBatch> openBatch_;
    // Declared last so that it is destroyed first: queued work still finds the connection.
    DispatchQueue dbQueue_{"com.morvalen.database"};
};

}  // namespace morvalen
