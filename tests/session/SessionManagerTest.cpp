#include <gtest/gtest.h>

#include <algorithm>

#include "platform/CredentialStore.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"
#include "session/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"
#include "storage/SqliteHandle.h"
#include "support/Process.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

Transaction makeTransaction(int index, std::string responseBody = "") {
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = "GET";
    fields.url = "http://example.com/item/" + std::to_string(index);
    fields.host = "example.com";
    fields.path = "/item/" + std::to_string(index);
    fields.statusCode = 200;
    fields.responseBody = std::move(responseBody);
    fields.protocolType = ProtocolType::rest;
    return Transaction(std::move(fields));
}

bool sameIds(const std::vector<Transaction>& whole, const std::vector<TransactionRow>& rows) {
    return std::equal(whole.begin(), whole.end(), rows.begin(), rows.end(),
                      [](const Transaction& t, const TransactionRow& row) { return t.id() == row->id; });
}

// A session over real files in a temporary folder.
class SessionFixture : public ::testing::Test {
protected:
    std::unique_ptr<SessionManager> makeSession(std::uint16_t port = 0, std::size_t cap = 0) {
        SessionManager::Options options;
        options.proxyPort = port;
        options.maxTransactionsInMemory = cap;
        options.eventLoopThreads = 2;
        return std::make_unique<SessionManager>(loop, database, persistence, options);
    }

    std::vector<Transaction> stored() {
        database.waitUntilIdle();
        std::optional<std::vector<Transaction>> found;
        database.search("", false, false, 100000, [&](std::vector<Transaction> rows) { found = std::move(rows); });
        loop.runUntil([&] { return found.has_value(); }, 10s);
        return found.value_or(std::vector<Transaction>{});
    }

    TempDir dir;
    RunLoop loop;
    SettingsStore settings{dir.path() / "settings.json"};
    CredentialStore credentials{CredentialStore::Backend::memoryOnly};
    PersistenceManager persistence{dir.path() / "data", settings, credentials};
    DatabaseManager database{dir.path() / "data" / "transactions.db", loop};
};

TEST_F(SessionFixture, ABatchBetweenTwoTicksIsOneChangeAndInsertsInOrder) {
    auto session = makeSession();
    int changes = 0;
    const auto counter = session->transactions.changed().connect([&] { ++changes; });

    std::vector<Transaction> added;
    for (int i = 0; i < 200; ++i) {
        added.push_back(makeTransaction(i));
        session->addTransaction(added.back());
    }
    ASSERT_TRUE(loop.runUntil([&] { return changes > 0; }, 5s));
    loop.drain();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(sameIds(added, session->transactions.get()));

    // An empty tick changes nothing.
    loop.runFor(250ms);
    EXPECT_EQ(changes, 1);

    const auto rows = stored();
    ASSERT_EQ(rows.size(), 200u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].url(), added[i].url());
}

TEST_F(SessionFixture, ACappedSessionKeepsTheNewestInMemoryAndItsHistoryAndStoresAll) {
    auto session = makeSession(0, 5);
    for (int i = 0; i < 8; ++i) session->addTransaction(makeTransaction(i, "body " + std::to_string(i)));
    session->flushPendingTransactions();
    ASSERT_EQ(session->transactions.get().size(), 5u);
    EXPECT_EQ(session->transactions.get().front()->url, "http://example.com/item/3");
    EXPECT_EQ(stored().size(), 8u);
    session->saveNow();
    const auto history = persistence.loadTransactions();
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history.front().url(), "http://example.com/item/3");
    EXPECT_EQ(history.back().responseBody(), "body 7");
}

TEST_F(SessionFixture, ListedRowsOpenWholeFromTheDatabaseOrFromTheHistoryFile) {
    // Larger than the history file keeps of a body.
    const std::string large(PersistenceManager::maxHistoryBodyBytes + 1000, 'L');
    const Transaction kept = makeTransaction(1, large);
    const Transaction lost = makeTransaction(2, "gone from the database");
    {
        auto session = makeSession();
        session->addTransaction(kept);
        session->addTransaction(lost);
    }  // teardown publishes and saves the history
    database.waitUntilIdle();
    {
        auto db = SqliteConnection::open(dir.path() / "data" / "transactions.db");
        auto remove = db.prepare("DELETE FROM transactions WHERE id = ?");
        remove.bind(1, lost.id().toString());
        remove.run();
    }
    // Listed again from the history file under the ids the database knows them by.
    auto session = makeSession();
    session->addTransaction(makeTransaction(3, "captured now"));
    session->flushPendingTransactions();
    const std::vector<TransactionRow> rows = session->transactions.get();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->id, kept.id());
    EXPECT_EQ(rows[1]->id, lost.id());

    const auto load = [&](const Uuid& id) {
        std::optional<std::optional<Transaction>> loaded;
        session->loadTransaction(id, [&](std::optional<Transaction> whole) { loaded = std::move(whole); });
        EXPECT_TRUE(loop.runUntil([&] { return loaded.has_value(); }, 10s));
        return loaded.value_or(std::nullopt);
    };
    // The database's whole copy; the history's cut copy only for the row the database lacks.
    const std::string historyCopy = "gone from the database";
    const std::pair<TransactionRow, std::string> cases[] = {
        {rows[0], large}, {rows[1], historyCopy}, {rows[2], "captured now"}};
    for (const auto& [row, body] : cases) {
        SCOPED_TRACE(row->url);
        const auto whole = load(row->id);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->id(), row->id);
        EXPECT_EQ(whole->url(), row->url);
        EXPECT_EQ(whole->responseBody(), body);
    }
    EXPECT_FALSE(load(Uuid::random()).has_value());

    std::optional<std::vector<Transaction>> listed;
    session->loadListedTransactions([&](std::vector<Transaction> all) { listed = std::move(all); });
    ASSERT_TRUE(loop.runUntil([&] { return listed.has_value(); }, 10s));
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].responseBody(), large);
    EXPECT_EQ((*listed)[1].responseBody(), historyCopy);
    EXPECT_EQ((*listed)[2].responseBody(), "captured now");
}

TEST_F(SessionFixture, EachChangeOfTheListSaysWhatWentAndWhatCame) {
    auto session = makeSession(0, 3);
    std::vector<TransactionListChange> changes;
    const auto follower = session->transactionsChanged.connect(
        [&](const TransactionListChange& change) { changes.push_back(change); });
    const auto publish = [&](int count) {
        for (int i = 0; i < count; ++i) session->addTransaction(makeTransaction(i));
        session->flushPendingTransactions();
    };
    struct Step {
        int added;
        std::size_t removedFromFront;
        std::size_t appended;
        std::size_t listSize;
    };
    // Bound 3: the oldest go first; a batch larger than the bound drops some of its own.
    for (const Step& step : {Step{2, 0, 2, 2}, Step{2, 1, 2, 3}, Step{5, 3, 3, 3}}) {
        SCOPED_TRACE(step.added);
        const std::vector<TransactionRow> before = session->transactions.get();
        changes.clear();
        publish(step.added);
        ASSERT_EQ(changes.size(), 1u);
        ASSERT_EQ(changes[0].removed.size(), step.removedFromFront);
        for (std::size_t i = 0; i < step.removedFromFront; ++i) {
            EXPECT_EQ(changes[0].removed[i], before[i]->id);
        }
        EXPECT_EQ(changes[0].appended, step.appended);
        EXPECT_FALSE(changes[0].reset);
        EXPECT_EQ(session->transactions.get().size(), step.listSize);
    }
    changes.clear();
    session->clearSession();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].reset);
}

TEST_F(SessionFixture, AStreamListedWhileItArrivesIsReplacedInPlaceAtItsEnd) {
    auto session = makeSession();
    std::vector<TransactionListChange> changes;
    std::vector<Transaction> published;
    const auto follower = session->transactionsChanged.connect(
        [&](const TransactionListChange& change) { changes.push_back(change); });
    const auto printer = session->transactionsPublished.connect(
        [&](const std::vector<Transaction>& batch) { published.insert(published.end(), batch.begin(), batch.end()); });

    Transaction::Fields fields = makeTransaction(0).fields();
    fields.inProgress = true;
    const Transaction listed(fields);
    session->addTransaction(listed);
    session->addTransaction(makeTransaction(1));
    session->flushPendingTransactions();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].appended, 2u);
    ASSERT_EQ(published.size(), 1u) << "a stream still arriving is not finished";
    EXPECT_EQ(published[0].url(), "http://example.com/item/1");

    fields.inProgress = false;
    fields.responseBody = "all of it";
    fields.duration = 3;
    session->addTransaction(Transaction(listed.id(), fields));
    session->addTransaction(makeTransaction(2));
    session->flushPendingTransactions();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].appended, 1u);
    EXPECT_EQ(changes[1].updated, std::vector<Uuid>{listed.id()});
    const auto& rows = session->transactions.get();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->id, listed.id());
    EXPECT_FALSE(rows[0]->inProgress);
    EXPECT_EQ(rows[0]->duration, 3);
    ASSERT_EQ(published.size(), 3u);
    EXPECT_EQ(published[1].id(), listed.id());

    // One row in the database, as it ended; the history file has it once.
    const auto rowsStored = stored();
    ASSERT_EQ(rowsStored.size(), 3u);
    const auto row = std::find(rowsStored.begin(), rowsStored.end(), listed);
    ASSERT_NE(row, rowsStored.end());
    EXPECT_FALSE(row->inProgress());
    EXPECT_EQ(row->responseBody(), "all of it");
    session->saveNow();
    EXPECT_EQ(persistence.loadTransactions().size(), 3u);
}

TEST_F(SessionFixture, TheDatabasesNoticesReachTheSessionForTheWindowsStatus) {
    auto session = makeSession();
    int changes = 0;
    const auto counter = session->databaseNotice.changed().connect([&] { ++changes; });
    EXPECT_FALSE(session->databaseNotice.get().has_value());

    database.waitUntilIdle();
    std::filesystem::remove(dir.path() / "data" / "transactions.db");
    database.watchFile(10ms);
    ASSERT_TRUE(loop.runUntil([&] { return session->databaseNotice.get().has_value(); }, 10s));
    EXPECT_EQ(session->databaseNotice.get()->kind, DatabaseNotice::Kind::fileReplaced);
    EXPECT_NE(session->databaseNotice.get()->text.find("was deleted or renamed while recording"),
              std::string::npos);
    EXPECT_EQ(changes, 1);
}

TEST_F(SessionFixture, ClearSessionEmptiesListDatabaseAndHistoryButKeepsAlerts) {
    auto session = makeSession();
    session->addTransaction(makeTransaction(1));
    session->flushPendingTransactions();
    SecurityAlert alert;
    alert.message = "kept";
    session->handleSecurityAlert(alert);
    loop.drain();

    session->clearSession();
    EXPECT_TRUE(session->transactions.get().empty());
    EXPECT_FALSE(session->selectedTransaction.get().has_value());
    EXPECT_EQ(session->securityAlerts.get().size(), 1u);
    EXPECT_TRUE(stored().empty());
    session->saveNow();  // the history is written on its own queue; this waits for it
    EXPECT_TRUE(persistence.loadTransactions().empty());
    EXPECT_TRUE(std::filesystem::exists(persistence.historyFile()));
}

TEST_F(SessionFixture, EachChangeOfTheAlertListSaysWhatChanged) {
    auto session = makeSession(0, 2);  // two alerts at most
    std::vector<AlertListChange> changes;
    const auto follower = session->securityAlertsChanged.connect(
        [&](const AlertListChange& change) { changes.push_back(change); });
    const auto alertAt = [](std::string url) {
        SecurityAlert alert;
        alert.url = std::move(url);
        return alert;
    };
    const SecurityAlert a = alertAt("https://a.example/"), b = alertAt("https://b.test/"),
                        c = alertAt("https://x.b.test/");
    for (const SecurityAlert& alert : {a, b, c}) session->handleSecurityAlert(alert);
    loop.drain();
    ASSERT_EQ(changes.size(), 3u);
    for (const AlertListChange& change : changes) EXPECT_EQ(change.insertedAtFront, 1u);
    EXPECT_TRUE(changes[1].removed.empty());
    EXPECT_EQ(changes[2].removed, std::vector<Uuid>{a.id}) << "the oldest beyond the bound";

    changes.clear();
    session->acknowledgeAlert(b);
    session->markAlertAsFalsePositive(c, true);
    session->removeAlertsForDomain("B.test");
    session->clearSecurityAlerts();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].updated, std::vector<Uuid>{b.id});
    EXPECT_EQ(changes[1].updated, std::vector<Uuid>{c.id});
    EXPECT_EQ(changes[2].removed, (std::vector<Uuid>{c.id, b.id})) << "in list order, newest first";
    EXPECT_TRUE(changes[3].reset);
    for (std::size_t i : {0u, 1u, 2u}) EXPECT_FALSE(changes[i].reset);
}

TEST_F(SessionFixture, TheHistoryFileIsRewrittenOnlyWhenTheListChanged) {
    {
        auto session = makeSession();
        session->addTransaction(makeTransaction(1));
        session->saveNow();
    }
    // An entry this version cannot read stays in the file as long as nothing new is captured.
    std::string contents = readText(persistence.historyFile());
    contents.insert(contents.rfind(']'), ",\n  {\"from\": \"a later version\"}\n");
    writeText(persistence.historyFile(), contents);

    auto session = makeSession();
    EXPECT_EQ(session->transactions.get().size(), 1u);
    session->saveNow();
    EXPECT_EQ(readText(persistence.historyFile()), contents);

    session->addTransaction(makeTransaction(2));
    session->saveNow();
    EXPECT_EQ(persistence.loadTransactions().size(), 2u);
}

TEST_F(SessionFixture, EveryAssignmentOfBreakpointsEnabledPostsProxyStateChanged) {
    int posted = 0;
    const auto observer = NotificationCenter::defaultCenter().addObserver(
        std::string(proxyStateChangedNotification), [&] { ++posted; });
    auto session = makeSession();
    EXPECT_EQ(posted, 1);  // construction assigns the stored value
    session->breakpointsEnabled.set(false);
    session->breakpointsEnabled.set(false);
    session->breakpointsEnabled.set(true);
    EXPECT_EQ(posted, 4);
    EXPECT_TRUE(session->captureHooks()->breakpointsEnabled());
}

TEST_F(SessionFixture, HistoryAndSettingsSurviveARestart) {
    {
        auto session = makeSession();
        session->addTransaction(makeTransaction(7));
        session->verboseLogging.set(true);
    }  // teardown publishes and saves
    auto restarted = makeSession();
    ASSERT_EQ(restarted->transactions.get().size(), 1u);
    EXPECT_EQ(restarted->transactions.get()[0]->url, "http://example.com/item/7");
    EXPECT_TRUE(restarted->verboseLogging.get());
}

TEST_F(SessionFixture, ProxyStartsCapturesAndStopsThroughToggles) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "hi"); });
    auto session = makeSession();
    session->toggleProxy();
    ASSERT_TRUE(loop.runUntil([&] { return session->isProxyRunning.get(); }, 10s));

    const auto result = runCurl({"-x", "http://127.0.0.1:" + std::to_string(session->proxyPort()),
                                 origin.url("/through-session")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(loop.runUntil([&] { return !session->transactions.get().empty(); }, 10s));
    EXPECT_EQ(session->transactions.get()[0]->url, origin.url("/through-session"));

    session->toggleProxy();
    ASSERT_TRUE(loop.runUntil([&] { return !session->isProxyRunning.get(); }, 10s));
    ASSERT_EQ(stored().size(), 1u);
}

TEST_F(SessionFixture, StartOnAPortInUseFailsAndALaterToggleTriesAgain) {
    RunningProxy occupant;
    auto session = makeSession(occupant.port());
    std::vector<std::string> failures;
    const auto failed = session->proxyStartFailed.connect(
        [&](const std::string& message) { failures.push_back(message); });
    session->toggleProxy();
    session->toggleProxy();
    session->waitForProxyControl();
    loop.drain();
    EXPECT_FALSE(session->isProxyRunning.get());
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].rfind("Failed to start proxy: ", 0), 0u);
}

}  // namespace
}  // namespace morvalen::test
