#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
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
#include "proxy/WebSocketMessage.h"
#include "storage/DatabaseNotice.h"
#include "storage/SearchIndex.h"
#include "storage/SqliteHandle.h"
#include "storage/TrafficListRow.h"
#include "storage/TransactionSearch.h"

namespace morvalen {

// The traffic database: captured transactions and their searches, plus the alert, whitelist and
// rule tables. All work after construction runs in submission order on one serial queue;
// completions run on the main queue, each exactly once, also when the database is unavailable or
// an operation fails (failures are printed as one line and give the empty result).
//
// Inserts (of exchanges and alerts) queued back to back, with no other operation between them,
// share SQLite transactions: live capture queues one insert per exchange, and a commit each
// would dominate. A batch is committed at least every kCommitInterval while it is written, so an
// exchange is on disk well within a second of its insert being queued, and survives the process
// being killed from then on.
//
// The recorder's file uses a rollback journal, not WAL, and nothing is memory-mapped: WAL's
// shared index (the "-shm" file) is always mapped, and a mapped file that is truncated or cannot
// be grown ends the process with SIGBUS. Without mappings an I/O failure is an error result,
// which is printed (and announced as a DatabaseNotice) like any other failure.
class DatabaseManager {
public:
    using Completion = std::function<void()>;
    using SearchCompletion = std::function<void(std::vector<Transaction>)>;
    using ListSearchCompletion = std::function<void(std::vector<TrafficListRow>)>;

    // The one program recording into the data folder checks the file at start and sets a
    // damaged one aside; the reading commands (search, har, replay) use the file as it is.
    enum class Role { recorder, reader };

    static constexpr std::chrono::milliseconds kCommitInterval{250};

    // Opens (or creates) the database now, on the calling thread: the product passes
    // DataFolder::transactionsDatabase(). A missing folder is created with mode 0700 and a new
    // file gets mode 0600. Its lines (set-up, failures) go to standard error.
    //
    // A recorder checks an existing file with PRAGMA quick_check, as the first operation on the
    // queue (reading a large file takes seconds; nothing else runs before it). A damaged one, or
    // one that is not a database (found at once), is renamed to
    // "transactions.db.corrupt-<UTC time>" with a line and a notice, never written into, and a
    // new database is started at the path.
    DatabaseManager(std::filesystem::path databaseFile, MainQueue& mainQueue,
                    Role role = Role::recorder);
    // Finishes every operation already queued (their completions are still posted).
    ~DatabaseManager();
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
    // A further page of it: the `limit` rows after the first `offset`.
    void searchListRows(std::string query, bool includeBody, bool sortNewest, int limit,
                        int offset, ListSearchCompletion completion);
    // How many rows the search selects, when an index can say (countMatches in
    // TransactionSearch.h); nothing otherwise, and on failure after a line.
    void countListRows(std::string query, bool includeBody,
                       std::function<void(std::optional<std::int64_t>)> completion);
    // The stored transaction with this id, or nothing ("Search error: " on failure).
    void fetchTransaction(Uuid id, std::function<void(std::optional<Transaction>)> completion);
    // Removes the row with this id and its messages (none: nothing changes); alerts about it
    // are kept.
    void deleteTransaction(Uuid id, Completion completion = {});
    // The stored transactions with these ids, in the same order; an id that is not stored (or
    // whose row cannot be read) gives nothing in its place.
    void fetchTransactions(std::vector<Uuid> ids,
                           std::function<void(std::vector<std::optional<Transaction>>)> completion);
    // Stores messages of WebSocket exchanges; they join the batch of inserts around them.
    void insertWebSocketMessages(std::vector<WebSocketMessage> messages);
    // The stored messages of one exchange, in order (none on failure, after a line).
    void fetchWebSocketMessages(Uuid transactionId,
                                std::function<void(std::vector<WebSocketMessage>)> completion);
    // Sets or clears the "Keep" mark of a stored exchange: retention never removes a kept one.
    // `completion` gets whether a stored row now has that mark (false: no such row, or the
    // update failed, after a line).
    void setPinned(Uuid id, bool pinned, std::function<void(bool)> completion = {});
    // Removes every row of "transactions" and their messages; the other tables are kept.
    void deleteAll(Completion completion = {});

    // Queues a write that joins the batch of inserts around it (see above). It runs on the
    // database queue and throws on failure, which it hands to reportFailure there.
    void queueBatchedWrite(std::function<void(SqliteConnection&)> write,
                           std::function<void(const std::exception&)> reportFailure,
                           Completion completion = {});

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
    // Ends the read that is running (a search, a fetch of alerts, the start-up check) within a
    // thousand steps of SQLite's virtual machine and skips the reads queued after it: each gives
    // what it had read so far, or nothing. Writes are unaffected. For shutdown, which must not
    // wait for a long search. Any thread.
    void abandonReads();

    // Looks every `interval`, and before each batch of inserts, whether the file is still at its
    // path. One deleted or renamed while recording is noticed (a line and a DatabaseNotice) and
    // recording continues into a new database at the path.
    void watchFile(std::chrono::milliseconds interval);
    // Receives the notices on the main queue, the one kept from start-up included. Main thread.
    void setNoticeHandler(std::function<void(const DatabaseNotice&)> handler);

    // Runs work on the database queue after the reconnect rule, for the alert and whitelist
    // store. The connection is null when the database stays unavailable.
    void runOnDatabaseQueue(std::function<void(SqliteConnection*)> work);
    // The same for work that only reads: abandonReads() ends its statements (SQLITE_INTERRUPT)
    // or skips it (a null connection).
    void runReadOnDatabaseQueue(std::function<void(SqliteConnection*)> work);

    // Receives, on the main queue, how far the indexing of rows stored before the search index
    // existed has come: at its start, after each batch and when it is done (the latest one is
    // kept until a handler is set). Main thread.
    void setIndexProgressHandler(std::function<void(const SearchIndexProgress&)> handler);

    const std::filesystem::path& databaseFile() const { return databaseFile_; }
    // Why the set-up at construction failed (a file that is not a database, a folder that
    // cannot be written), or nothing when the database is ready. Every operation would fail the
    // same way, so a program that records refuses to start on it.
    const std::optional<std::string>& startupError() const { return startupError_; }

private:
    struct PendingWrite {
        std::function<void(SqliteConnection&)> write;
        std::function<void(const std::exception&)> reportFailure;
        Completion completion;
    };
    struct InsertBatch {
        std::vector<PendingWrite> writes;
    };
    static constexpr std::size_t kMaxInsertBatch = 2000;

    // Each returns the failure, or nothing when it succeeded. setupDatabase() is the two below.
    std::optional<std::string> setupDatabase();
    // Creates the folder and the file when missing and opens the connection (nothing mapped).
    std::optional<std::string> openConnection();
    // The connection's settings and the schema.
    std::optional<std::string> prepareConnection();
    // The recorder's start: opens, and tries the first page and the write lock now; queues the
    // check of the whole file (checkThenPrepare) first on the queue.
    std::optional<std::string> openForRecording();
    void checkThenPrepare();
    // Closes the damaged file, keeps it aside with a line and a notice, and opens a new one.
    std::optional<std::string> setDamagedFileAside(const std::string& damage);
    // The reconnect rule: a missing connection triggers one new set-up.
    SqliteConnection* connection();
    // Queues any operation but an insert; inserts queued later go to a new batch behind it.
    void enqueue(std::function<void()> task);
    // Runs search(connection) on the queue and posts its rows (none on failure) to completion.
    template <typename Row, typename Search>
    void enqueueSearch(Search search, std::function<void(std::vector<Row>)> completion);
    void appendToBatch(PendingWrite write);
    void writeInsertBatch(const std::shared_ptr<InsertBatch>& batch);
    // Writes in transactions of at most kCommitInterval each. A storage failure ends the batch:
    // returned, after one line counting the writes it lost.
    std::optional<std::string> writeInParts(SqliteConnection& db,
                                            const std::vector<PendingWrite>& writes);
    // Begins a transaction, or returns false (each write then commits on its own).
    static bool begin(SqliteConnection& db);
    // Commits, waiting out readers in other processes; returns the failure, after rolling back.
    static std::optional<std::string> commit(SqliteConnection& db);
    static void rollback(SqliteConnection& db);
    // A failure of the storage itself (I/O, a full disk, a file that cannot be opened), rather
    // than of one statement: announced, and the connection is opened again for the next write.
    void storageFailed(const std::string& what);
    void storageWorks();
    // On dbQueue_: a file deleted or renamed under the connection is replaced by a new one.
    void replaceMovedFile();
    void notify(DatabaseNotice notice);
    // On dbQueue_: the search index's work (SearchIndex.h) in batches of kIndexBatchBudget, each
    // queued behind the inserts already waiting. While inserts wait, indexing takes at most a
    // fifth of the queue's time. Ends at a stop and resumes at the next start.
    void startIndexing();
    void scheduleIndexing();
    // After a batch of inserts that took `insertTime`: indexes for a quarter of it (at most one
    // batch's budget), so inserts queued back to back keep four fifths of the queue; then, when
    // no insert waits, queues the rest.
    void indexBesideInserts(std::chrono::steady_clock::duration insertTime);
    void indexPendingRows();
    // One batch of at most `budget`; whether there was work. A failure stops indexing.
    bool runIndexingBatch(std::chrono::milliseconds budget);
    void announceIndexProgress(const SearchIndexProgress& progress);
    void complete(Completion completion);

    std::filesystem::path databaseFile_;
    MainQueue& mainQueue_;
    const Role role_;
    // Touched by the constructor, then only on dbQueue_.
    std::optional<SqliteConnection> db_;
    bool keptClosed_ = false;  // a damaged file that could not be set aside is not opened again
    bool storageFailing_ = false;
    std::optional<std::string> startupError_;  // written by the constructor only
    // The queued batch that new inserts may still join; null once any other operation has been
    // queued behind it or it has started. Held while queueing, so queue order is call order.
    std::mutex batchMutex_;
    std::shared_ptr<InsertBatch> openBatch_;
    // Starts a read on the connection: false when reads are abandoned. Until endRead(),
    // abandonReads() interrupts it, and the connection's interrupt check ends its statements.
    bool beginRead(SqliteConnection* db);
    void endRead();

    // A read is running (dbQueue_ only), and reads are to end (any thread): the connection's
    // interrupt check asks both.
    bool reading_ = false;
    std::atomic<bool> readsAbandoned_{false};
    // The connection of the running read, for abandonReads(): one long step (the start-up
    // check) never reaches the interrupt check.
    std::mutex readMutex_;
    SqliteConnection* readingOn_ = nullptr;
    // Main thread only; posted notices hold it weakly, as they may outlive the manager.
    struct NoticeBoard {
        std::function<void(const DatabaseNotice&)> handler;
        std::vector<DatabaseNotice> waiting;  // until a handler is set
    };
    std::shared_ptr<NoticeBoard> notices_ = std::make_shared<NoticeBoard>();
    struct IndexProgressBoard {
        std::function<void(const SearchIndexProgress&)> handler;
        std::optional<SearchIndexProgress> latest;  // until a handler is set
    };
    std::shared_ptr<IndexProgressBoard> indexProgress_ = std::make_shared<IndexProgressBoard>();
    // Set by the destructor (any thread reads it): the queue must drain, not index on.
    std::atomic<bool> indexingStopped_{false};
    // dbQueue_ only.
    bool indexingQueued_ = false;
    bool indexingFailed_ = false;      // until the next start
    bool announcingProgress_ = false;  // an earlier version's rows are being indexed
    std::unique_ptr<TimerHandle> watchTimer_;
    // Declared last so that it is destroyed first: queued work still finds the connection.
    DispatchQueue dbQueue_{"com.morvalen.database"};
};

}  // namespace morvalen
