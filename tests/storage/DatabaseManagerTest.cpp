/*
 * Tests the SQLite store of recorded HTTP exchanges from outside: what it writes to disk, what it
 * reads back, what it prints to stderr and in what order it works. Most tests drive the manager
 * through the fixture, then open a second connection on the same file to look at the rows or to
 * plant a fault. Operations are queued to the database and their completions run on the main loop,
 * so a test waits for the queue or pumps the loop before it reads a result. The tests after the
 * fixture's build their own folder, loop and manager, because they damage, delete or block the
 * file itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DataFolder.h"
#include "storage/SqliteHandle.h"
#include "StorageTestSupport.h"

namespace morvalen {
namespace {

using testing::at;
using testing::DatabaseFixture;
using testing::kWaitLimit;
using testing::requestFields;
using testing::TemporaryDirectory;
using testing::Lines;
using testing::splitLines;

// Describes each column of a table as one string, in table order, so a whole schema compares as a
// list. The parts come in a fixed order: name, type, NOT NULL, DEFAULT, PRIMARY KEY. For example,
// "id TEXT NOT NULL PRIMARY KEY". A UNIQUE constraint does not show up here.
std::vector<std::string> columnsOf(SqliteConnection& db, const std::string& table) {
    auto statement = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk "
                                "FROM pragma_table_info(?) ORDER BY cid");
    statement.bind(1, table);
    std::vector<std::string> columns;
    while (statement.step()) {
        std::string column = statement.columnText(0) + " " + statement.columnText(1);
        if (statement.columnInt64(2) != 0) column += " NOT NULL";
        // SQLite gives the default as SQL text, so a string default keeps its quotes: DEFAULT
        // 'REST', but DEFAULT 0.
        if (!statement.isNull(3)) column += " DEFAULT " + statement.columnText(3);
        // For a key of several columns, pk holds the column's place in the key (1, 2, ...), so any
        // value but 0 marks a key column. That is why websocket_messages shows two of them.
        if (statement.columnInt64(4) != 0) column += " PRIMARY KEY";
        columns.push_back(column);
    }
    return columns;
}

// Returns only the first column of each row. Queries that check several values join them with ||
// into one, and need an ORDER BY when more than one row can come back.
std::vector<std::string> textRows(SqliteConnection& db, const std::string& sql) {
    auto statement = db.prepare(sql);
    std::vector<std::string> rows;
    while (statement.step()) rows.push_back(statement.columnText(0));
    return rows;
}

// Reads the first column of the first row as an integer. A query without rows fails the test and
// prints its SQL; a count(*) gives a row even for an empty table.
std::int64_t scalar(SqliteConnection& db, const std::string& sql) {
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.step()) << sql;
    return statement.columnInt64(0);
}

// Keeps only the permission bits. st_mode also holds the file type, so a private folder would
// otherwise read as 040700 and not match 0700.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777u;
}

// Restores the process umask when a test that changes it ends.
class UmaskScope {
public:
    // umask sets the new mask and returns the old one in a single call, so nothing else is needed
    // to save it. The mask belongs to the whole process, not to one thread.
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

using DatabaseManagerTest = DatabaseFixture;

TEST_F(DatabaseManagerTest, CreatesAPrivateFolderAndFilesWhateverTheUmask) {
    // With a mask of 0 the system takes away no permission, so 0700 and 0600 below can only come
    // from the modes the storage code asks for. A usual mask such as 022 could hide part of a mode
    // that is too open.
    const UmaskScope openUmask(0);
    ::testing::internal::CaptureStderr();
    // The first call opens the database, so it has to come between the start and the end of the
    // capture for the startup lines to be seen.
    database();
    const Lines lines = splitLines(::testing::internal::GetCapturedStderr());

    const auto folder = databaseFile().parent_path();
    // The whole list is compared, so an extra or a missing line fails as well as a changed one.
    // The line about the folder belongs to a first start only; reopening prints just the other
    // two.
    EXPECT_EQ(lines, (Lines{"Created .morvalen-proxy directory at: " + folder.string(),
                            "Database opened/created at: " + databaseFile().string(),
                            "Database schema initialized successfully"}));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(databaseFile()), 0600u);

    // Writing a row makes SQLite create its journal. modeOf fails on a missing file, so the check
    // that follows also needs the journal to be still there after the insert.
    insert(Transaction(requestFields("GET", "http://a.test/", "a.test", "/", 200,
                                     at("2026-01-01T00:00:00.000"))));
    // A rollback journal (SQLite gives it the database's mode), and no shared index to map.
    EXPECT_EQ(modeOf(databaseFile().string() + "-journal"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(databaseFile().string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(databaseFile().string() + "-shm"));
}

TEST_F(DatabaseManagerTest, SchemaHasEveryTableColumnAndIndex) {
    database();
    // The second connection sees what is in the file, not the settings of the manager's own
    // connection, which are asked for separately at the end of this test.
    auto db = openBeside();

    // Column order is part of the check. Columns from protocol_type on follow the order in which a
    // migration appends them, so new and migrated files agree on the positions of this table's
    // columns.
    EXPECT_EQ(columnsOf(db, "transactions"),
              (Lines{"id TEXT NOT NULL PRIMARY KEY", "timestamp TEXT NOT NULL",
                     "method TEXT NOT NULL", "url TEXT NOT NULL", "host TEXT NOT NULL",
                     "path TEXT NOT NULL", "status_code INTEGER", "duration REAL NOT NULL",
                     "request_headers TEXT NOT NULL", "response_headers TEXT NOT NULL",
                     "request_body TEXT NOT NULL", "response_body TEXT NOT NULL",
                     "protocol_type TEXT NOT NULL DEFAULT 'REST'",
                     "has_security_alert INTEGER DEFAULT 0", "request_body_cut TEXT",
                     "response_body_cut TEXT", "response_body_encoding TEXT",
                     "request_body_size INTEGER", "response_body_size INTEGER", "error TEXT",
                     "in_progress INTEGER NOT NULL DEFAULT 0", "websocket TEXT", "client_process TEXT",
                     "http_version TEXT", "response_trailers TEXT", "pinned INTEGER NOT NULL DEFAULT 0",
                     "rules TEXT"}));
    EXPECT_EQ(columnsOf(db, "websocket_messages"),
              (Lines{"transaction_id TEXT NOT NULL PRIMARY KEY", "sequence INTEGER NOT NULL PRIMARY KEY",
                     "timestamp TEXT NOT NULL", "direction TEXT NOT NULL", "opcode INTEGER NOT NULL",
                     "length INTEGER NOT NULL", "payload BLOB NOT NULL",
                     "compressed INTEGER NOT NULL DEFAULT 0"}));
    EXPECT_EQ(columnsOf(db, "security_alerts"),
              (Lines{"id TEXT NOT NULL PRIMARY KEY", "timestamp TEXT NOT NULL",
                     "transaction_id TEXT", "alert_type TEXT NOT NULL", "severity TEXT NOT NULL",
                     "message TEXT NOT NULL", "details TEXT NOT NULL", "url TEXT",
                     "matched_value TEXT", "source TEXT",
                     "acknowledged INTEGER NOT NULL DEFAULT 0",
                     "marked_as_false_positive INTEGER NOT NULL DEFAULT 0", "method TEXT",
                     "request_headers TEXT", "request_body TEXT", "response_body TEXT", "client_process TEXT"}));
    EXPECT_EQ(columnsOf(db, "whitelisted_domains"),
              (Lines{"id TEXT NOT NULL PRIMARY KEY", "domain TEXT NOT NULL",
                     "enabled INTEGER NOT NULL DEFAULT 1"}));
    EXPECT_EQ(columnsOf(db, "custom_filter_rules"),
              (Lines{"id TEXT NOT NULL PRIMARY KEY", "pattern TEXT NOT NULL",
                     "action TEXT NOT NULL", "enabled INTEGER NOT NULL DEFAULT 1",
                     "category TEXT NOT NULL"}));

    // sqlite_master keeps the text of the statement that made the table, so a change to the
    // indexed columns or an added FTS5 option shows up as a different string.
    EXPECT_EQ(textRows(db, "SELECT sql FROM sqlite_master WHERE name = 'transactions_fts'"),
              (Lines{"CREATE VIRTUAL TABLE transactions_fts USING fts5(host, path, url, method)"}));
    // Gives one row per indexed column, in index order, so index_transactions_host_list takes
    // thirteen rows and swapping two of its columns fails the test. Indexes that SQLite makes by
    // itself for PRIMARY KEY and UNIQUE have no SQL text and are left out by the IS NOT NULL
    // condition.
    EXPECT_EQ(textRows(db, "SELECT m.name || ' ON ' || m.tbl_name || ' (' || i.name || ')' "
                           "FROM sqlite_master AS m, pragma_index_info(m.name) AS i "
                           "WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY m.name, i.seqno"),
              (Lines{"index_security_alerts_on_severity ON security_alerts (severity)",
                     "index_security_alerts_on_timestamp ON security_alerts (timestamp)",
                     "index_security_alerts_on_transaction_id ON security_alerts (transaction_id)",
                     "index_transactions_host_list ON transactions (host)",
                     "index_transactions_host_list ON transactions (timestamp)",
                     "index_transactions_host_list ON transactions (id)",
                     "index_transactions_host_list ON transactions (method)",
                     "index_transactions_host_list ON transactions (url)",
                     "index_transactions_host_list ON transactions (path)",
                     "index_transactions_host_list ON transactions (status_code)",
                     "index_transactions_host_list ON transactions (duration)",
                     "index_transactions_host_list ON transactions (error)",
                     "index_transactions_host_list ON transactions (in_progress)",
                     "index_transactions_host_list ON transactions (client_process)",
                     "index_transactions_host_list ON transactions (pinned)",
                     "index_transactions_host_list ON transactions (rules)",
                     "index_transactions_long_bodies ON transactions (timestamp)",
                     "index_transactions_on_timestamp ON transactions (timestamp)"}));
    // A rollback journal: another connection sees the file out of WAL mode.
    EXPECT_EQ(textRows(db, "PRAGMA journal_mode"), (Lines{"delete"}));

    // The ids differ and the domain repeats, so only a UNIQUE rule on domain can refuse the second
    // row. The column list above cannot show that rule.
    db.execute("INSERT INTO whitelisted_domains (id, domain) VALUES ('1', 'example.com')");
    EXPECT_THROW(db.execute("INSERT INTO whitelisted_domains (id, domain) "
                            "VALUES ('2', 'example.com')"),
                 SqliteError);

    // Starts at -1, which is no synchronous level, so a callback that did not run or got no row
    // cannot pass for a result.
    std::atomic<std::int64_t> synchronous{-1};
    // The synchronous level belongs to a connection and is not stored in the file. Asking through
    // the second connection would give that connection's own level, so the question goes to the
    // manager's connection on its queue.
    database().runOnDatabaseQueue([&synchronous](SqliteConnection* connection) {
        ASSERT_NE(connection, nullptr);
        auto statement = connection->prepare("PRAGMA synchronous");
        if (statement.step()) synchronous = statement.columnInt64(0);
    });
    // The callback writes to a local variable by reference, so it has to be finished before the
    // value is read and before the test returns.
    database().waitUntilIdle();
    EXPECT_EQ(synchronous, 1);  // NORMAL
}

TEST_F(DatabaseManagerTest, ReopeningKeepsRowsAndEndsStreamsARunLeftArriving) {
    const Transaction stored(requestFields("GET", "http://a.test/", "a.test", "/", 200,
                                           at("2026-01-01T00:00:00.000")));
    insert(stored);
    // A stream listed while it arrived, whose end the run never recorded (it was killed).
    auto streamFields = requestFields("GET", "http://a.test/events", "a.test", "/events", 200,
                                      at("2026-01-01T00:00:01.000"));
    // Stored while still in progress and not updated afterwards, which leaves the row as a killed
    // run would, although the database itself is closed in order.
    streamFields.inProgress = true;
    const Transaction stream(streamFields);
    insert(stream);
    closeDatabase();

    ::testing::internal::CaptureStderr();
    database();
    const Lines lines = splitLines(::testing::internal::GetCapturedStderr());
    // No line about creating the folder this time, because it is there from the first opening.
    EXPECT_EQ(lines, (Lines{"Database opened/created at: " + databaseFile().string(),
                            "Database schema initialized successfully"}));
    const auto found = search("");
    ASSERT_EQ(found.size(), 2u);
    // Results come newest first: the stream is one second later, so it is at index 0 and the
    // finished exchange at index 1. The finished one must not be marked as failed by the clean-up
    // at opening.
    EXPECT_EQ(found[1].id(), stored.id());
    EXPECT_FALSE(found[1].failed());
    EXPECT_EQ(found[0].id(), stream.id());
    EXPECT_FALSE(found[0].inProgress());
    // Opening the database ends the stream with an error text but leaves the status of 200, which
    // did arrive before the run stopped.
    EXPECT_EQ(found[0].error(), "the proxy stopped before the response ended");
    EXPECT_EQ(found[0].statusCode(), 200);
}

TEST_F(DatabaseManagerTest, MigratesADatabaseFromBeforeTheLaterColumns) {
    // The manager has not run yet, so nothing has made the folder, and SQLite creates a missing
    // file but not a missing folder.
    std::filesystem::create_directories(databaseFile().parent_path());
    const auto oldId = Uuid::random();
    {
        // The inner block closes the statement and the connection before the manager opens the
        // file, so no handle of this test is open while the tables are altered.
        auto db = openBeside();
        // This table has the first 12 of the current 27 columns. Opening the file has to add the
        // other 15 without losing the row.
        db.execute(
            R"(CREATE TABLE "transactions" ("id" TEXT PRIMARY KEY NOT NULL, )"
            R"("timestamp" TEXT NOT NULL, )"
            R"("method" TEXT NOT NULL, "url" TEXT NOT NULL, "host" TEXT NOT NULL, )"
            R"("path" TEXT NOT NULL, "status_code" INTEGER, "duration" REAL NOT NULL, )"
            R"("request_headers" TEXT NOT NULL, "response_headers" TEXT NOT NULL, )"
            R"("request_body" TEXT NOT NULL, "response_body" TEXT NOT NULL))");
        db.execute(
            R"(CREATE TABLE "security_alerts" ("id" TEXT PRIMARY KEY NOT NULL, )"
            R"("timestamp" TEXT NOT NULL, "transaction_id" TEXT, "alert_type" TEXT NOT NULL, )"
            R"("severity" TEXT NOT NULL, "message" TEXT NOT NULL, "details" TEXT NOT NULL, )"
            R"("acknowledged" INTEGER NOT NULL DEFAULT 0))");
        auto insert = db.prepare(
            "INSERT INTO transactions VALUES (?, '2025-06-01T08:00:00.250', 'GET', "
            "'http://old.test/a', 'old.test', '/a', NULL, 0.5, '{\"Accept\":\"*\\/*\"}', "
            "'{\"Set-Cookie\":\"a=1, b=2\"}', '', 'old \xEF\xBF\xBD body')");
        insert.bind(1, oldId.toString());
        insert.run();
    }

    database();
    auto db = openBeside();
    const auto transactionColumns = columnsOf(db, "transactions");
    // Stops the test when the count is wrong, since the lines below index into the list up to 26.
    ASSERT_EQ(transactionColumns.size(), 27u);
    // Differs from a new file, where this column is also NOT NULL. Code that reads protocol_type
    // therefore cannot count on the schema to keep NULL out in a migrated file.
    EXPECT_EQ(transactionColumns[12], "protocol_type TEXT DEFAULT 'REST'");
    EXPECT_EQ(transactionColumns[13], "has_security_alert INTEGER DEFAULT 0");
    EXPECT_EQ(transactionColumns[18], "response_body_size INTEGER");
    EXPECT_EQ(transactionColumns[20], "in_progress INTEGER NOT NULL DEFAULT 0");
    EXPECT_EQ(transactionColumns[21], "websocket TEXT");
    EXPECT_EQ(transactionColumns[22], "client_process TEXT");
    EXPECT_EQ(transactionColumns[24], "response_trailers TEXT");
    EXPECT_EQ(transactionColumns[25], "pinned INTEGER NOT NULL DEFAULT 0");
    EXPECT_EQ(transactionColumns[26], "rules TEXT");
    // Only the count is compared: 8 old columns and 9 added ones. The order differs from a new
    // file, because acknowledged was already there before url, matched_value and source were
    // appended.
    EXPECT_EQ(columnsOf(db, "security_alerts").size(), 17u);
    // A column added with a DEFAULT gives that value for rows that existed before it, so the old
    // row reads 0 and not NULL.
    EXPECT_EQ(scalar(db, "SELECT has_security_alert FROM transactions"), 0);

    // A term is used rather than an empty search, so the row written before the migration has to
    // be found by its text as well.
    const auto found = search("old.test");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id(), oldId);
    EXPECT_EQ(found[0].protocolType(), ProtocolType::rest);
    EXPECT_EQ(found[0].statusCode(), std::nullopt);
    EXPECT_EQ(found[0].clientProcess(), nullptr) << "recorded before programs were named";
    EXPECT_EQ(found[0].requestHeaders(), (http::HttpHeaders{{"Accept", "*/*"}}));
    // Stored by an earlier version: header objects and text bodies read and show as before.
    EXPECT_EQ(found[0].responseHeaders(), (http::HttpHeaders{{"Set-Cookie", "a=1, b=2"}}));
    EXPECT_EQ(found[0].responseBody(), "old \xEF\xBF\xBD body");
    // True for this old row and false for a row stored by the current code, as the next test
    // checks. This is how a reader tells that the body was kept as text.
    EXPECT_TRUE(found[0].bodiesKeptAsText());
    EXPECT_EQ(found[0].responseBodyCut(), BodyCut::none);
}

// Bodies are stored as they are: text as TEXT, other bytes as BLOB, every byte kept; header
// fields keep their order and repeats; what the record says about its bodies comes back.
TEST_F(DatabaseManagerTest, BinaryBodiesAndRepeatedHeadersReadBackExactly) {
    // The length is given because the data contains zero bytes; built from the literal alone, the
    // string would end at the first one, after 8 bytes. The first byte, 0x89, cannot start a UTF-8
    // character, so the body does not count as text.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\xEF\xBF\xBD", 19);
    auto fields = requestFields("POST", "http://bin.test/up", "bin.test", "/up", 200,
                                at("2026-02-02T00:00:00.000"));
    // Three fields whose names differ at most in case. A map keyed by name would merge them and
    // lose both the values and their order.
    fields.requestHeaders = {{"Content-Type", "image/png"}, {"X-A", "1"}, {"x-a", "2"}, {"X-A", "3"}};
    fields.responseHeaders = {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}};
    fields.requestBody = png;
    fields.responseBody = "decoded text";
    fields.requestBodyCut = BodyCut::sizeLimit;
    fields.responseBodyCut = BodyCut::decodedLimit;
    fields.responseBodyEncoding = "gzip";
    // The wire size is kept as given and has nothing to do with the 19 bytes stored: a body that
    // was cut can still report the 70,000,000 bytes that were sent.
    fields.requestBodyWireSize = 70'000'000;
    fields.responseBodyWireSize = 12;
    insert(Transaction(fields));

    const auto found = search("");
    ASSERT_EQ(found.size(), 1u);
    const Transaction& back = found[0];
    // Compares inside EXPECT_TRUE, so a failure does not print the raw bytes of the body.
    EXPECT_TRUE(back.requestBody() == png);
    EXPECT_EQ(back.responseBody(), "decoded text");
    EXPECT_EQ(back.requestHeaders(), fields.requestHeaders);
    EXPECT_EQ(back.responseHeaders(), fields.responseHeaders);
    EXPECT_EQ(back.requestBodyCut(), BodyCut::sizeLimit);
    EXPECT_EQ(back.responseBodyCut(), BodyCut::decodedLimit);
    EXPECT_EQ(back.responseBodyEncoding(), "gzip");
    EXPECT_EQ(back.requestBodyWireSize(), 70'000'000u);
    EXPECT_EQ(back.responseBodyWireSize(), 12u);
    EXPECT_FALSE(back.bodiesKeptAsText());

    auto db = openBeside();
    // length counts bytes for a BLOB, so 19 shows that the zero bytes did not end the value early.
    // The response body of the same row is TEXT: the type is chosen for each body on its own.
    EXPECT_EQ(textRows(db, "SELECT typeof(request_body) || ' ' || length(request_body) || ' ' || "
                           "typeof(response_body) FROM transactions"),
              (Lines{"blob 19 text"}));
    // Bytes of a binary body are never matched as text, even where they spell the word.
    EXPECT_TRUE(search("IHDR", true).empty());
    // The second argument of search includes the bodies. This match shows that body search works,
    // so the empty result for IHDR comes from the body being a BLOB.
    EXPECT_EQ(search("decoded", true).size(), 1u);
}

TEST_F(DatabaseManagerTest, InsertedTransactionReadsBackWholeWithItsId) {
    // No status code, as for an exchange without a response. It has to come back as nullopt and
    // not as 0.
    auto fields = requestFields("POST", "https://api.test/graphql?op=1", "api.test", "/graphql",
                                std::nullopt, at("2026-03-04T05:06:07.890"));
    fields.duration = 1.5;
    fields.requestHeaders = {{"Content-Type", "application/json"}, {"X-Path", "/a/b"},
                             {"X-Name", "caf\xC3\xA9 \"q\""}};
    fields.responseHeaders = {};
    fields.requestBody = R"({"query":"query Q { a }"})";
    fields.responseBody = "r\xC3\xA9ponse\n\tline";
    fields.protocolType = ProtocolType::graphql;
    const Transaction original(fields);
    insert(original);

    // Reads twice, so an id made anew at each read, or a read that changes the row, would show in
    // the second round.
    for (int round = 0; round < 2; ++round) {
        const auto found = search("");
        ASSERT_EQ(found.size(), 1u);
        const Transaction& back = found[0];
        EXPECT_EQ(back.id(), original.id());
        EXPECT_EQ(back.timestamp(), original.timestamp());
        EXPECT_EQ(back.method(), fields.method);
        EXPECT_EQ(back.url(), fields.url);
        EXPECT_EQ(back.host(), fields.host);
        EXPECT_EQ(back.path(), fields.path);
        EXPECT_EQ(back.statusCode(), std::nullopt);
        EXPECT_EQ(back.duration(), fields.duration);
        EXPECT_EQ(back.requestHeaders(), fields.requestHeaders);
        EXPECT_EQ(back.responseHeaders(), fields.responseHeaders);
        EXPECT_EQ(back.requestBody(), fields.requestBody);
        EXPECT_EQ(back.responseBody(), fields.responseBody);
        EXPECT_EQ(back.protocolType(), ProtocolType::graphql);
    }

    auto db = openBeside();
    // typeof is used for the status code because joining a NULL with || would make the whole
    // result NULL. The missing code is stored as NULL, empty headers as an empty JSON array, and
    // the time as text with its milliseconds.
    EXPECT_EQ(textRows(db, "SELECT id || ' ' || timestamp || ' ' || typeof(status_code) || ' ' || "
                           "response_headers || ' ' || protocol_type FROM transactions"),
              (Lines{original.id().toString() + " 2026-03-04T05:06:07.890 null [] GraphQL"}));
    // Headers are stored as a JSON array of name and value pairs, which keeps order and repeats.
    // Slashes are written as \/ and non-ASCII characters as plain UTF-8. The expected text is
    // split so that the two bytes of the accented letter stand outside the raw literals, where
    // escapes work.
    EXPECT_EQ(textRows(db, "SELECT request_headers FROM transactions"),
              (Lines{R"([["Content-Type","application\/json"],["X-Path","\/a\/b"],["X-Name","caf)"
                     "\xC3\xA9"
                     R"( \"q\""]])"}));
}

TEST_F(DatabaseManagerTest, HeaderBytesThatAreNotUtf8DoNotLoseTheMap) {
    auto fields = requestFields("GET", "http://a.test/", "a.test", "/", 200,
                                at("2026-01-01T00:00:00.000"));
    // 0xE9 on its own is not valid UTF-8, which JSON text requires. The byte is replaced by U+FFFD
    // (EF BF BD), so this one value changes but the Accept field beside it survives.
    fields.requestHeaders = {{"X-Latin", "caf\xE9"}, {"Accept", "text/html"}};
    insert(Transaction(fields));
    const auto found = search("");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].requestHeaders(),
              (http::HttpHeaders{{"X-Latin", "caf\xEF\xBF\xBD"}, {"Accept", "text/html"}}));
}

TEST_F(DatabaseManagerTest, FailuresArePrintedAndCompletionsStillRun) {
    const Transaction first(requestFields("GET", "http://a.test/1", "a.test", "/1", 200,
                                          at("2026-01-01T00:00:01.000")));
    const Transaction second(requestFields("GET", "http://a.test/2", "a.test", "/2", 200,
                                           at("2026-01-01T00:00:02.000")));
    insert(first);
    insert(second);
    auto db = openBeside();
    // The trigger is stored in the file's schema, so it also applies to inserts made by the
    // manager's connection. ABORT undoes only the refused statement, and only for this one path.
    db.execute("CREATE TRIGGER refuse BEFORE INSERT ON transactions WHEN NEW.path = '/refused' "
               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");

    ::testing::internal::CaptureStderr();
    insert(Transaction(requestFields("GET", "http://a.test/refused", "a.test", "/refused", 200,
                                     at("2026-01-01T00:00:03.000"))));
    Lines lines = splitLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
    // rest of the line free to carry more detail.
    EXPECT_EQ(lines[0].rfind("Insert error: refused by the test", 0), 0u) << lines[0];

    // A finished row is never replaced by a record with its id.
    auto changed = first.fields();
    // The changed path would show in the next query if the second insert had overwritten the row.
    // Two rows with their old paths mean it was neither replaced nor added.
    changed.path = "/changed";
    insert(Transaction(first.id(), changed));
    EXPECT_EQ(textRows(db, "SELECT path FROM transactions ORDER BY path"), (Lines{"/1", "/2"}));

    // A protocol name that the code does not know reads as unknown; it does not make the row
    // unreadable.
    db.execute("UPDATE transactions SET protocol_type = 'SOAP'");
    const auto unknownProtocol = search("");
    ASSERT_EQ(unknownProtocol.size(), 2u);
    EXPECT_EQ(unknownProtocol[0].protocolType(), ProtocolType::unknown);

    // A row that cannot be read back is left out and counted; the others are listed.
    auto corrupt = db.prepare("UPDATE transactions SET response_headers = ? WHERE id = ?");
    // A header object is accepted when its values are strings, as in the migrated row; here the
    // value is a number, so the headers cannot be read.
    corrupt.bind(1, std::string_view(R"({"a":1})"));
    corrupt.bind(2, first.id().toString());
    corrupt.run();
    ::testing::internal::CaptureStderr();
    const auto readable = search("");
    lines = splitLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(readable.size(), 1u);
    EXPECT_EQ(readable[0].id(), second.id());
    EXPECT_EQ(lines, Lines{"Skipped 1 unreadable stored exchange"});
}

TEST_F(DatabaseManagerTest, CompletionsRunOnceEachOnTheMainThreadInOrder) {
    constexpr int kInserts = 50;
    // One slot for each operation: 0 to 49 for the inserts, 50 for the search and 51 for the
    // delete.
    std::vector<int> calls(kInserts + 2, 0);
    std::vector<int> order;
    std::atomic<bool> offMainThread{false};
    const auto mainThread = std::this_thread::get_id();
    // Uses plain vectors without a lock, which is fine only as long as completions run on the main
    // thread. The atomic flag records a call from any other thread.
    auto record = [&](int index) {
        if (std::this_thread::get_id() != mainThread) offMainThread = true;
        ++calls[static_cast<std::size_t>(index)];
        order.push_back(index);
    };
    for (int i = 0; i < kInserts; ++i) {
        database().insertTransaction(
            Transaction(requestFields("GET", "http://a.test/", "a.test", "/", 200,
                                      at("2026-01-01T00:00:00.000"))),
            [&record, i] { record(i); });
    }
    // The limit of 10000 is far above the 50 rows, so the count depends only on the order of work:
    // all inserts before the search, and the delete after it.
    database().search("", false, true, 10000,
                      [&](std::vector<Transaction> found) {
                          EXPECT_EQ(found.size(), static_cast<std::size_t>(kInserts));
                          record(kInserts);
                      });
    database().deleteAll([&record] { record(kInserts + 1); });
    // Idle first, then drain: the queue has to finish so that every completion has been posted to
    // the main loop, and draining runs them. Both must come before the return, because the
    // callbacks hold references to locals.
    database().waitUntilIdle();
    mainLoop_.drain();

    EXPECT_FALSE(offMainThread);
    // Exactly one call for each slot. With the sizes equal as well, the loop below proves that the
    // calls came in the order of submission.
    EXPECT_EQ(calls, std::vector<int>(kInserts + 2, 1));
    ASSERT_EQ(order.size(), calls.size());
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i));
}

TEST_F(DatabaseManagerTest, OperationsTakeEffectInSubmissionOrder) {
    auto transactionAt = [](const char* path) {
        return Transaction(requestFields("GET", std::string("http://a.test") + path, "a.test",
                                         path, 200, at("2026-01-01T00:00:00.000")));
    };
    // All rows here have the same timestamp, so their order in a result is not settled by time.
    // Sorting makes the lists comparable.
    auto pathsOf = [](const std::vector<Transaction>& found) {
        Lines paths;
        for (const auto& transaction : found) paths.push_back(transaction.path());
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    std::vector<Lines> seen;
    auto record = [&](std::vector<Transaction> found) { seen.push_back(pathsOf(found)); };
    const Transaction first = transactionAt("/1");
    // Opens the database first, because the trigger needs the transactions table to exist.
    database();
    auto db = openBeside();
    db.execute("CREATE TRIGGER refuse BEFORE INSERT ON transactions WHEN NEW.path = '/refused' "
               "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");

    // Queued back to back, without waiting: every search sees exactly what was queued before it,
    // and a failing insert leaves the inserts around it alone.
    ::testing::internal::CaptureStderr();
    database().insertTransaction(first);
    database().insertTransaction(transactionAt("/refused"));
    database().insertTransaction(transactionAt("/2"));
    database().search("", false, true, 100, record);
    database().insertTransaction(transactionAt("/3"));
    database().deleteAll();
    database().insertTransaction(transactionAt("/4"));
    database().search("", false, true, 100, record);
    database().waitUntilIdle();
    mainLoop_.drain();
    const Lines lines = splitLines(::testing::internal::GetCapturedStderr());

    // The first search sees /1 and /2, since /refused failed. The delete then removes those and
    // /3, so only /4 is left for the second search.
    EXPECT_EQ(seen, (std::vector<Lines>{{"/1", "/2"}, {"/4"}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Insert error: refused by the test", 0), 0u) << lines[0];
}

TEST_F(DatabaseManagerTest, QueuedInsertsAreFinishedBeforeIdleAndBeforeClosing) {
    constexpr int kInserts = 200;
    auto enqueue = [this](int count) {
        for (int i = 0; i < count; ++i) {
            database().insertTransaction(Transaction(requestFields(
                "GET", "http://a.test/", "a.test", "/", 200, at("2026-01-01T00:00:00.000"))));
        }
    };
    enqueue(kInserts);
    // These inserts have no completions, so waiting for the queue is enough and the main loop need
    // not run.
    database().waitUntilIdle();
    auto db = openBeside();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM transactions"), kInserts);

    enqueue(kInserts);
    // No wait comes before the close, so closing itself has to write whatever is still queued. The
    // second connection stays open and counts 400 rows afterwards; a close that dropped the queue
    // would give fewer.
    closeDatabase();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM transactions"), 2 * kInserts);
}

TEST_F(DatabaseManagerTest, DeleteAllEmptiesOnlyTheTransactionsTable) {
    for (const char* path : {"/1", "/2", "/3"}) {
        insert(Transaction(requestFields("GET", std::string("http://a.test") + path, "a.test",
                                         path, 200, at("2026-01-01T00:00:00.000"))));
    }
    auto db = openBeside();
    db.execute("INSERT INTO whitelisted_domains (id, domain) VALUES ('1', 'example.com')");
    // The alert has no transaction_id, and alerts are records of their own: clearing the exchanges
    // has to leave them and the domain list in place.
    db.execute("INSERT INTO security_alerts (id, timestamp, alert_type, severity, message, "
               "details) VALUES ('1', '2026-01-01T00:00:00.000', 'PII Leak', 'Low', 'm', 'd')");

    deleteAll();
    EXPECT_TRUE(search("").empty());
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM whitelisted_domains"), 1);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM security_alerts"), 1);
}

TEST_F(DatabaseManagerTest, WebSocketMessagesAreSearchedAsTextReadBackInOrderAndGoWithTheirExchange) {
    Transaction::Fields fields = requestFields("GET", "http://ws.test/chat", "ws.test", "/chat", 101,
                                               at("2026-01-01T00:00:00.000"));
    WebSocketSummary summary;
    summary.sentMessages = 2;
    summary.closeCode = 1000;
    summary.messagesLeftOut = 3;
    fields.webSocket = summary;
    const Transaction exchange(std::move(fields));
    auto message = [&](std::uint64_t sequence, std::uint8_t opcode, std::string payload) {
        WebSocketMessage m;
        m.transactionId = exchange.id();
        m.sequence = sequence;
        m.time = at("2026-01-01T00:00:01.250");
        // Even sequence numbers are sent and odd ones received, so number 1 is expected back as
        // received.
        m.direction = sequence % 2 == 0 ? WebSocketDirection::sent : WebSocketDirection::received;
        m.opcode = opcode;
        // Made 10 larger than the payload so that the stored length can be told from the payload's
        // size: "say needle" has 10 bytes and must come back with a length of 20.
        m.length = payload.size() + 10;
        m.payload = std::move(payload);
        return m;
    };
    // Stored out of order, and before their exchange, as batches may be.
    database().insertWebSocketMessages({message(1, websocket_opcode::binary, std::string("\xffhaystack\x00", 10)),
                                        message(0, websocket_opcode::text, "say needle")});
    insert(exchange);

    // The word stands only in a message, so finding the exchange means that body search also looks
    // through its WebSocket messages. Without the body flag the same word finds nothing.
    const auto found = search("needle", true);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].webSocket(), summary);
    EXPECT_TRUE(search("needle", false).empty());
    EXPECT_TRUE(search("haystack", true).empty());  // binary payloads are never matched as text

    // The optional tells an answer that has not come yet from an empty list.
    std::optional<std::vector<WebSocketMessage>> stored;
    database().fetchWebSocketMessages(exchange.id(), [&](std::vector<WebSocketMessage> m) { stored = std::move(m); });
    ASSERT_TRUE(mainLoop_.runUntil([&] { return stored.has_value(); }, kWaitLimit));
    ASSERT_EQ(stored->size(), 2u);
    // Sequence 0 comes first although it was stored after 1, so the order comes from the sequence
    // number and not from the order of insertion.
    EXPECT_EQ((*stored)[0].payload, "say needle");
    EXPECT_EQ((*stored)[0].length, 20u);
    EXPECT_EQ((*stored)[0].time, at("2026-01-01T00:00:01.250"));
    EXPECT_EQ((*stored)[1].payload, std::string("\xffhaystack\x00", 10));
    EXPECT_EQ((*stored)[1].direction, WebSocketDirection::received);

    bool deleted = false;
    // Only the exchange is deleted here; its messages must go with it, or they would stay behind
    // without an owner.
    database().deleteTransaction(exchange.id(), [&] { deleted = true; });
    ASSERT_TRUE(mainLoop_.runUntil([&] { return deleted; }, kWaitLimit));
    auto db = openBeside();
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM websocket_messages"), 0);
}

TEST_F(DatabaseManagerTest, AbandonedReadsEndAtOnceAndWritesGoOn) {
    database();
    std::promise<void> started;
    std::optional<std::string> endedWith;
    // A read that only an interrupt ends.
    database().runReadOnDatabaseQueue([&](SqliteConnection* db) {
        started.set_value();
        try {
            // The recursion has no end and max needs every row, so the first step cannot return by
            // itself. Only an interrupt, which arrives as an SqliteError, gets the queue moving
            // again.
            auto endless = db->prepare("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                       "SELECT max(x) FROM c");
            endless.step();
        } catch (const SqliteError& error) {
            endedWith = error.what();
        }
    });
    std::optional<std::vector<Transaction>> searched;
    // Queued behind the endless read, as is the insert below, so neither can finish until that
    // read is ended.
    database().search("", false, true, 10, [&](std::vector<Transaction> found) { searched = std::move(found); });
    const Transaction later(requestFields("GET", "http://a.test/", "a.test", "/", 200,
                                          at("2026-01-01T00:00:00.000")));
    bool inserted = false;
    database().insertTransaction(later, [&] { inserted = true; });
    // Waits until the read is running. If reads were abandoned before it began, it could be
    // skipped like the search, and there would be no interrupt to observe.
    started.get_future().wait();

    database().abandonReads();
    ASSERT_TRUE(mainLoop_.runUntil([&] { return searched && inserted; }, kWaitLimit));
    ASSERT_TRUE(endedWith.has_value());
    EXPECT_EQ(endedWith->rfind("interrupted", 0), 0u) << *endedWith;
    // A search that is given up still calls its completion, with an empty list, so a caller that
    // waits for the answer does not hang.
    EXPECT_TRUE(searched->empty());  // skipped, yet completed
    auto db = openBeside();
    EXPECT_EQ(textRows(db, "SELECT id FROM transactions"), Lines{later.id().toString()});
}

// Fills the second page (the transactions table's root) with noise.
void damageFirstTablePage(const std::filesystem::path& file) {
    // Opening for both reading and writing keeps the contents; opening for writing alone would
    // empty the file. The stream is flushed and closed when the function returns.
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[18] = {};
    bytes.read(reinterpret_cast<char*>(header), sizeof header);
    // Bytes 16 and 17 give the page size; 1 stands for 65536.
    const std::size_t size = header[16] * 256u + header[17];
    // The two bytes are big-endian: 16 and 0 give 16 * 256 + 0 = 4096. The noise then covers the
    // 4096 bytes from offset 8192, and the header stays intact, so the file is still recognised as
    // a database.
    const std::size_t pageSize = size == 1 ? 65536 : size;
    // The second page of a file with incremental vacuum is its pointer map, which a quick check
    // does not read: the third holds the first table.
    bytes.seekp(static_cast<std::streamoff>(2 * pageSize));
    const std::string noise(pageSize, '\x5A');
    bytes.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

// The notices a database sent to the main loop, in order.
std::vector<DatabaseNotice> noticesOf(DatabaseManager& database, RunLoop& loop, std::size_t count) {
    std::vector<DatabaseNotice> notices;
    database.setNoticeHandler([&notices](const DatabaseNotice& notice) { notices.push_back(notice); });
    // A timeout is not reported here; the list is just shorter than asked for, and callers check
    // its size.
    loop.runUntil([&] { return notices.size() >= count; }, kWaitLimit);
    // The handler holds a reference to the local list, so it has to be removed before the function
    // returns.
    database.setNoticeHandler({});
    return notices;
}

TEST(DatabaseFileTest, ADamagedFileIsKeptAsideByTheRecorderAndReadAsItIsByAReader) {
    TemporaryDirectory directory;
    RunLoop mainLoop;
    const auto file = directory.path() / ".morvalen-proxy" / "transactions.db";
    {
        // The inner block destroys the manager, which writes the queued inserts and closes the
        // file. The damage below has to happen on a complete file that nobody has open.
        DatabaseManager first(file, mainLoop);
        for (int i = 0; i < 50; ++i) {
            first.insertTransaction(Transaction(requestFields("GET", "http://a.test/", "a.test", "/", 200,
                                                              at("2026-01-01T00:00:00.000"))));
        }
    }
    damageFirstTablePage(file);
    const std::string damaged = test::readText(file);

    ::testing::internal::CaptureStderr();
    {
        // A reader may meet the damage but must leave every byte as it is; moving the file aside
        // is left to the recorder.
        DatabaseManager reader(file, mainLoop, DatabaseManager::Role::reader);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::readText(file), damaged);

    ::testing::internal::CaptureStderr();
    DatabaseManager recorder(file, mainLoop);
    recorder.waitUntilIdle();
    const Lines lines = splitLines(::testing::internal::GetCapturedStderr());
    // The text after << is evaluated only when the check fails, which is when the optional holds
    // an error, so the dereference is valid.
    EXPECT_FALSE(recorder.startupError()) << *recorder.startupError();
    // The notice arises while the recorder starts, before a handler is set, and must still arrive
    // once there is one.
    const auto notices = noticesOf(recorder, mainLoop, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DatabaseNotice::Kind::keptAside);
    EXPECT_NE(std::find(lines.begin(), lines.end(), notices[0].text), lines.end());
    const std::string keptAs = "; it is kept as " + file.string() + ".corrupt-";
    const auto kept = notices[0].text.find(keptAs);
    ASSERT_NE(kept, std::string::npos) << notices[0].text;
    // The 16 is the length of "; it is kept as ", so the name starts right after it and runs up to
    // " and a new". The suffix after .corrupt- is not fixed, which is why the name is taken from
    // the notice.
    const std::string aside = notices[0].text.substr(kept + 16, notices[0].text.find(" and a new") - kept - 16);
    EXPECT_EQ(test::readText(aside), damaged);
    EXPECT_NE(test::readText(file), damaged);
}

TEST(DatabaseFileTest, AFileDeletedWhileRecordingIsReplacedWithANotice) {
    TemporaryDirectory directory;
    RunLoop mainLoop;
    const auto file = directory.path() / ".morvalen-proxy" / "transactions.db";
    ::testing::internal::CaptureStderr();
    DatabaseManager database(file, mainLoop);
    // A check every 10 ms lets the test notice the deletion quickly.
    database.watchFile(std::chrono::milliseconds(10));
    const Transaction before(requestFields("GET", "http://a.test/1", "a.test", "/1", 200,
                                           at("2026-01-01T00:00:00.000")));
    database.insertTransaction(before);
    // The first row must be in the file before the file is removed; if still queued, it could end
    // up in the new one.
    database.waitUntilIdle();
    // On POSIX systems a removed file lives on for those who have it open, so writes would go on
    // succeeding into a file that nobody can find. That is why the manager has to watch the path.
    std::filesystem::remove(file);

    const auto notices = noticesOf(database, mainLoop, 1);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].kind, DatabaseNotice::Kind::fileReplaced);
    const Transaction after(requestFields("GET", "http://a.test/2", "a.test", "/2", 200,
                                          at("2026-01-01T00:00:01.000")));
    database.insertTransaction(after);
    database.waitUntilIdle();
    auto db = SqliteConnection::open(file);
    // Only /2 is there: the new file starts empty, and /1 went with the deleted one.
    EXPECT_EQ(textRows(db, "SELECT path FROM transactions"), Lines{"/2"});
}

TEST(DatabaseReconnectTest, AnUnavailableDatabaseIsRetriedByEachOperation) {
    TemporaryDirectory directory;
    RunLoop mainLoop;
    // A plain file under the folder's name makes creating the folder fail, whatever rights the
    // test runs with.
    const auto blocker = directory.path() / ".morvalen-proxy";
    { std::ofstream(blocker) << "a file where the folder should be"; }
    const auto file = blocker / "transactions.db";

    ::testing::internal::CaptureStderr();
    // Construction does not throw when the database cannot be opened. It prints the error and
    // leaves the retry to later operations.
    DatabaseManager database(file, mainLoop);
    Lines lines = splitLines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Database setup error: ", 0), 0u) << lines[0];

    // Unavailable: each operation retries once, then gives its empty result.
    ::testing::internal::CaptureStderr();
    std::optional<std::vector<Transaction>> found;
    bool inserted = false;
    database.insertTransaction(Transaction(requestFields("GET", "http://a.test/", "a.test", "/",
                                                         200, at("2026-01-01T00:00:00.000"))),
                               [&inserted] { inserted = true; });
    database.search("", false, true, 10, [&found](auto result) { found = std::move(result); });
    ASSERT_TRUE(mainLoop.runUntil([&] { return inserted && found; }, kWaitLimit));
    lines = splitLines(::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(found->empty());
    // Three lines come from the insert (retry, setup error, lost row) and two from the search
    // (retry, setup error). Both completions run in spite of the failure.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Database connection lost, attempting to recreate...");
    EXPECT_EQ(lines[1].rfind("Database setup error: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Failed to store 1 queued inserts: the database is not available");
    EXPECT_EQ(lines[3], "Database connection lost, attempting to recreate...");

    // Once the folder can be made, the next operation opens the database and carries on.
    std::filesystem::remove(blocker);
    ::testing::internal::CaptureStderr();
    // Both results are cleared, or the wait below would end at once on the values of the first
    // round.
    inserted = false;
    found.reset();
    database.insertTransaction(Transaction(requestFields("GET", "http://a.test/", "a.test", "/",
                                                         200, at("2026-01-01T00:00:00.000"))),
                               [&inserted] { inserted = true; });
    database.search("", false, true, 10, [&found](auto result) { found = std::move(result); });
    ASSERT_TRUE(mainLoop.runUntil([&] { return inserted && found; }, kWaitLimit));
    lines = splitLines(::testing::internal::GetCapturedStderr());
    // One row and not two: the insert that failed while the database was unavailable is dropped,
    // not kept for later.
    EXPECT_EQ(found->size(), 1u);
    // The retry line appears once, because the insert reopens the database and the search finds it
    // open. The last line is printed only on a recovery, not on a normal start.
    EXPECT_EQ(lines, (Lines{"Database connection lost, attempting to recreate...",
                            "Created .morvalen-proxy directory at: " + blocker.string(),
                            "Database opened/created at: " + file.string(),
                            "Database schema initialized successfully",
                            "Exchanges are stored in " + file.string() + " again"}));
}

TEST(DataFolderTest, LivesInTheHomeFolder) {
    const char* home = std::getenv("HOME");
    // Has to stop the test when HOME is not set, because a path cannot be built from a null
    // pointer.
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(DataFolder::path(), std::filesystem::path(home) / ".morvalen-proxy");
    EXPECT_EQ(DataFolder::transactionsDatabase(),
              std::filesystem::path(home) / ".morvalen-proxy" / "transactions.db");
}

}  // namespace
}  // namespace morvalen
