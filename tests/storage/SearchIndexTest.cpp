#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/SearchIndex.h"
#include "storage/TransactionSearch.h"
#include "StorageTestSupport.h"
#include "support/WithoutSearchIndex.h"

namespace morvalen {
namespace {

using testing::at;
using testing::DatabaseFixture;
using testing::kWaitLimit;
using testing::requestFields;

// Rows the index itself names for a text (before any LIKE confirms them).
std::int64_t indexed(SqliteConnection& db, std::string_view table, std::string_view text) {
    auto statement = db.prepare("SELECT count(*) FROM " + std::string(table) + " WHERE " +
                                std::string(table) + " MATCH ?");
    statement.bind(1, trigramMatchExpression(text).value());
    statement.step();
    return statement.columnInt64(0);
}

std::vector<std::string> ids(SqliteConnection& db, std::string_view query, bool bodies,
                             TextIndexPlan plan) {
    const SqlQuery sql = buildSearchQuery(query, bodies, true, 50, R"("id")", plan);
    auto statement = db.prepare(sql.sql);
    int index = 1;
    for (const auto& parameter : sql.parameters) {
        std::visit([&](const auto& value) { statement.bind(index, value); }, parameter);
        ++index;
    }
    std::vector<std::string> found;
    while (statement.step()) found.push_back(statement.columnText(0));
    return found;
}

WebSocketMessage textMessage(const Uuid& exchange, std::uint64_t sequence, std::string text) {
    WebSocketMessage message;
    message.transactionId = exchange;
    message.sequence = sequence;
    message.time = at("2026-01-01T00:00:01.000");
    message.direction = WebSocketDirection::sent;
    message.opcode = websocket_opcode::text;
    message.length = text.size();
    message.payload = std::move(text);
    return message;
}

TEST(SearchIndexTextTest, MatchExpressionIsEveryDistinctTrigramQuoted) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"ab", std::nullopt},
        {"", std::nullopt},
        {"é€", std::nullopt},  // two characters, five bytes
        {"abc", R"("abc")"},
        {"abab", R"("aba" AND "bab")"},
        {"aaaa", R"("aaa")"},
        {R"(a"b)", R"("a""b")"},
        {"é€x", R"("é€x")"},
        {"a b*", R"(" b*" AND "a b")"},  // in byte order
        {std::string("ab\xff", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trigramMatchExpression(c.text), c.expected);
    }
}

using SearchIndexTest = DatabaseFixture;

// Every way a row changes reaches the index (the text in the same write, bodies and messages
// from the queue): stale trigrams would make searches read rows for nothing, missing ones would
// lose results.
TEST_F(SearchIndexTest, IndexFollowsInsertsUpsertsDeletesAndClear) {
    auto arriving = requestFields("GET", "http://old.test/alpha", "old.test", "/alpha", 200,
                                  at("2026-01-01T00:00:01.000"));
    arriving.inProgress = true;
    arriving.responseBody = "first chunk";
    const Transaction stream(arriving);
    insert(stream);
    auto done = arriving;
    done.inProgress = false;
    done.url = "http://new.test/omega";
    done.host = "new.test";
    done.path = "/omega";
    done.responseBody = "whole body";
    insert(Transaction(stream.id(), done));
    auto binary = requestFields("POST", "http://bin.test/up", "bin.test", "/up", 200,
                                at("2026-01-01T00:00:02.000"));
    binary.requestBody = std::string("\xff\xfe secret bytes", 16);
    insert(Transaction(binary));
    database().insertWebSocketMessages({textMessage(stream.id(), 0, "hello stale")});
    database().insertWebSocketMessages({textMessage(stream.id(), 0, "hello fresh")});
    database().waitUntilIdle();

    auto db = openBeside();
    // The queue indexes bodies after the inserts, beside these reads.
    db.setBusyTimeout(kWaitLimit);
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "alpha"), 0);
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "omega"), 1);
    EXPECT_EQ(indexed(db, kBodyTextIndex, "first"), 0);
    EXPECT_EQ(indexed(db, kBodyTextIndex, "whole"), 1);
    EXPECT_EQ(indexed(db, kBodyTextIndex, "secret"), 0);  // a BLOB is not text
    EXPECT_EQ(indexed(db, kMessageTextIndex, "stale"), 0);
    EXPECT_EQ(indexed(db, kMessageTextIndex, "fresh"), 1);
    EXPECT_EQ(search("omega").size(), 1u);
    EXPECT_EQ(search("FRESH", true).size(), 1u);
    EXPECT_TRUE(search("fresh", false).empty());

    bool deleted = false;
    database().deleteTransaction(stream.id(), [&] { deleted = true; });
    ASSERT_TRUE(mainLoop_.runUntil([&] { return deleted; }, kWaitLimit));
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "omega"), 0);
    EXPECT_EQ(indexed(db, kBodyTextIndex, "whole"), 0);
    EXPECT_EQ(indexed(db, kMessageTextIndex, "fresh"), 0);
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "bin.test"), 1);

    deleteAll();
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "bin.test"), 0);
    insert(Transaction(requestFields("GET", "http://after.test/", "after.test", "/", 200,
                                     at("2026-01-01T00:00:03.000"))));
    // The triggers are back after Clear.
    database().waitUntilIdle();
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "after.test"), 1);
    EXPECT_EQ(search("after").size(), 1u);
}

// A file of an earlier version has rows and no index: they are indexed after it opens, newest
// first, with progress, while searches scan and inserts go on; the results never change.
TEST_F(SearchIndexTest, RowsStoredBeforeTheIndexAreIndexedAfterOpeningWithProgress) {
    constexpr int kRows = 3000;
    {
        database();
        std::vector<std::string> bodies;
        for (int i = 0; i < kRows; ++i) {
            auto fields = requestFields("GET", "http://host" + std::to_string(i % 7) + ".test/item/" +
                                                   std::to_string(i),
                                        "host" + std::to_string(i % 7) + ".test",
                                        "/item/" + std::to_string(i), 200,
                                        at("2026-01-01T00:00:00.000") + std::chrono::seconds(i));
            fields.responseBody = "body number " + std::to_string(i) + (i == 17 ? " needle" : "");
            database().insertTransaction(Transaction(fields));
        }
        database().insertWebSocketMessages(
            {textMessage(Uuid::random(), 0, "orphan message with needle")});
        database().waitUntilIdle();
        closeDatabase();
        auto db = openBeside();
        db.setBusyTimeout(kWaitLimit);
        // As an earlier version left it.
        test::removeSearchIndex(db);
    }
    std::vector<SearchIndexProgress> progress;
    {
        auto db = openBeside();
        db.setBusyTimeout(kWaitLimit);
        createSearchIndex(db);  // what the next start does first
        EXPECT_FALSE(searchIndexComplete(db));
        // Text and bodies of each exchange, and the message.
        EXPECT_EQ(searchIndexProgress(db).totalRows, 2 * kRows + 1);
        const auto scanned = ids(db, "needle", true, TextIndexPlan::none);
        EXPECT_EQ(scanned.size(), 1u);
        EXPECT_EQ(ids(db, "item/1", false, TextIndexPlan::none).size(), 50u);
    }
    database().setIndexProgressHandler(
        [&](const SearchIndexProgress& p) { progress.push_back(p); });
    // Queued behind the first batches: joins the index through its trigger.
    insert(Transaction(requestFields("GET", "http://late.test/needle", "late.test", "/needle", 200,
                                     at("2026-02-01T00:00:00.000"))));
    ASSERT_TRUE(mainLoop_.runUntil(
        [&] { return !progress.empty() && progress.back().complete(); }, kWaitLimit));
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_LE(progress[i].pendingRows, progress[i - 1].pendingRows);
    }
    EXPECT_EQ(progress.back().percent(), 100);

    database().waitUntilIdle();
    auto db = openBeside();
    EXPECT_TRUE(searchIndexComplete(db));
    EXPECT_EQ(indexed(db, kExchangeTextIndex, "host3.test"), 429);  // 3, 10, ... 2999
    EXPECT_EQ(indexed(db, kMessageTextIndex, "needle"), 1);
    for (const auto& [query, bodies] : {std::pair{"needle", true}, std::pair{"needle", false},
                                        std::pair{"item/1", false}, std::pair{"host:host3", false},
                                        std::pair{"path:/item/29 body", true}}) {
        SCOPED_TRACE(query);
        const auto scanned = ids(db, query, bodies, TextIndexPlan::none);
        EXPECT_FALSE(scanned.empty());
        EXPECT_EQ(ids(db, query, bodies, TextIndexPlan::readCandidates), scanned);
        EXPECT_EQ(ids(db, query, bodies, TextIndexPlan::walkNewest), scanned);
    }
    // A rare text is read from its candidates, a common one found by walking the newest rows.
    EXPECT_EQ(chooseTextIndexPlan(db, "needle", true, 1000), TextIndexPlan::readCandidates);
    EXPECT_EQ(chooseTextIndexPlan(db, "host3", false, 10), TextIndexPlan::walkNewest);
    EXPECT_EQ(chooseTextIndexPlan(db, "status:200 ab", false, 10), TextIndexPlan::none);
    EXPECT_EQ(search("needle", true).size(), 2u);
}

// host: values are looked up among the stored hosts and searched as "host IN (...)": the same
// rows as the LIKE over every row, in the same order, page after page; such filters and the
// whole list are counted from the indexes, other searches are not counted.
TEST_F(SearchIndexTest, HostFiltersListTheirHostsAndAreCountedWithoutReadingRows) {
    for (int i = 0; i < 60; ++i) {
        const std::string host = "svc-" + std::to_string(i % 12) + ".Example.test";
        insert(Transaction(requestFields(i % 2 == 0 ? "GET" : "POST", "http://" + host + "/item/" + std::to_string(i),
                                         host, "/item/" + std::to_string(i), i % 3 == 0 ? 404 : 200,
                                         at("2026-01-01T00:00:00.000") + std::chrono::seconds(i))));
    }
    database().waitUntilIdle();
    auto db = openBeside();
    db.setBusyTimeout(kWaitLimit);
    struct Case {
        std::string query;
        std::optional<std::size_t> hosts;  // listed for its host: value, or searched with LIKE
        std::optional<std::int64_t> count;
    };
    const Case cases[] = {
        {"host:svc-1.", 1, 5},
        {"host:EXAMPLE", 12, 60},                    // ASCII case ignored, as LIKE does
        {"host:svc-1", 3, 15},                       // svc-1, svc-10, svc-11
        {"host:svc-1 method:post status:200", 3, 10},  // read from the host index too
        {"host:nowhere", 0, 0},
        {"host:svc-1 item", 3, std::nullopt},  // free text reads the rows: not counted
        {"status:404", std::nullopt, std::nullopt},
        {"", std::nullopt, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HostMatches hosts = findHostMatches(db, c.query);
        const auto listed = c.query.find("host:") == std::string::npos
                                ? hosts.end()
                                : hosts.find(c.query.substr(5, c.query.find(' ') - 5));
        if (c.hosts) {
            ASSERT_NE(listed, hosts.end());
            EXPECT_EQ(listed->second.size(), *c.hosts);
        } else {
            EXPECT_EQ(listed, hosts.end());
        }
        const auto scanned = searchTrafficListRows(db, c.query, false, true, -1).rows;
        std::vector<std::string> pagedIds;
        for (int offset = 0;; offset += 4) {
            const auto page = searchTrafficListRows(db, c.query, false, true, 4, offset).rows;
            for (const auto& row : page) pagedIds.push_back(row.id.toString());
            if (page.size() < 4) break;
        }
        std::vector<std::string> scannedIds;
        for (const auto& row : scanned) scannedIds.push_back(row.id.toString());
        EXPECT_EQ(pagedIds, scannedIds);
        // The same rows as the LIKE over every row (its first 50).
        scannedIds.resize(std::min<std::size_t>(scannedIds.size(), 50));
        EXPECT_EQ(ids(db, c.query, false, TextIndexPlan::none), scannedIds);
        EXPECT_EQ(countMatches(db, c.query, false), c.count);
        if (c.count) EXPECT_EQ(static_cast<std::int64_t>(scanned.size()), *c.count);
    }
}

}  // namespace
}  // namespace morvalen
