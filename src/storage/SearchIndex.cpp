#include "storage/SearchIndex.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

// Trigram with case folding: a query folds the same way, so every row a LIKE (which ignores
// ASCII case only) matches is a candidate.
constexpr std::string_view kCreateExchangeIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS traffic_text_index USING fts5("
    "method, url, host, path, content='', detail=none, tokenize='trigram')";
constexpr std::string_view kCreateBodyIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS traffic_body_index USING fts5("
    "request_body, response_body, content='', detail=none, tokenize='trigram')";
constexpr std::string_view kCreateMessageIndex =
    "CREATE VIRTUAL TABLE IF NOT EXISTS traffic_message_index USING fts5("
    "payload, content='', detail=none, tokenize='trigram')";

// One row per indexed table: rows at or below "pending" are not indexed yet; "total" is what
// was pending when the index was made, for progress.
constexpr std::string_view kCreateState =
    R"(CREATE TABLE IF NOT EXISTS "search_index_state" ()"
    R"("table_name" TEXT PRIMARY KEY NOT NULL, "pending" INTEGER NOT NULL, )"
    R"("total" INTEGER NOT NULL))";

constexpr std::string_view kCreateLongBodyIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_transactions_long_bodies" ON "transactions" ("timestamp") )"
    R"(WHERE (length("request_body") > 1048576 OR length("response_body") > 1048576))";

// What each index holds of a row: bodies that are not text (BLOBs) are not indexed, text only
// up to kIndexedBodyCharacters. The same expressions must feed the inserts and the deletes: a
// contentless index removes exactly the trigrams it is given.
#define MORVALEN_BODY_TEXT(row, column) \
    "CASE WHEN typeof(" row "." column ") = 'text' THEN substr(" row "." column ", 1, 1048576) ELSE '' END"

constexpr std::string_view kPendingTransactions =
    R"((SELECT "pending" FROM "search_index_state" WHERE "table_name" = 'transactions'))";
constexpr std::string_view kPendingMessages =
    R"((SELECT "pending" FROM "search_index_state" WHERE "table_name" = 'websocket_messages'))";

constexpr std::string_view kInsertExchangeSql =
    "INSERT INTO traffic_text_index(rowid, method, url, host, path) "
    "VALUES (new.rowid, new.method, new.url, new.host, new.path);";
constexpr std::string_view kDeleteExchangeSql =
    "INSERT INTO traffic_text_index(traffic_text_index, rowid, method, url, host, path) "
    "VALUES ('delete', old.rowid, old.method, old.url, old.host, old.path);";
constexpr std::string_view kInsertBodySql =
    "INSERT INTO traffic_body_index(rowid, request_body, response_body) VALUES (new.rowid, " MORVALEN_BODY_TEXT(
        "new", "request_body") ", " MORVALEN_BODY_TEXT("new", "response_body") ");";
constexpr std::string_view kDeleteBodySql =
    "INSERT INTO traffic_body_index(traffic_body_index, rowid, request_body, response_body) "
    "VALUES ('delete', old.rowid, " MORVALEN_BODY_TEXT("old", "request_body") ", " MORVALEN_BODY_TEXT(
        "old", "response_body") ");";

std::string trigger(std::string_view name, std::string_view event, std::string_view when,
                    std::string_view body) {
    return "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + " " + std::string(event) +
           " WHEN " + std::string(when) + " BEGIN " + std::string(body) + " END";
}

std::vector<std::string> triggerStatements() {
    const std::string newExchange = "new.rowid > " + std::string(kPendingTransactions);
    const std::string oldExchange = "old.rowid > " + std::string(kPendingTransactions);
    const std::string newMessage = "new.rowid > " + std::string(kPendingMessages) +
                                   " AND typeof(new.payload) = 'text'";
    const std::string oldMessage = "old.rowid > " + std::string(kPendingMessages) +
                                   " AND typeof(old.payload) = 'text'";
    return {
        trigger("traffic_index_insert", R"(AFTER INSERT ON "transactions")", newExchange,
                std::string(kInsertExchangeSql) + std::string(kInsertBodySql)),
        trigger("traffic_index_delete", R"(AFTER DELETE ON "transactions")", oldExchange,
                std::string(kDeleteExchangeSql) + std::string(kDeleteBodySql)),
        // An upsert of a row still arriving replaces its text; other updates (the alert flag)
        // leave the index alone.
        trigger("traffic_index_update_text",
                R"(AFTER UPDATE OF "method", "url", "host", "path" ON "transactions")",
                oldExchange, std::string(kDeleteExchangeSql) + std::string(kInsertExchangeSql)),
        trigger("traffic_index_update_bodies",
                R"(AFTER UPDATE OF "request_body", "response_body" ON "transactions")",
                oldExchange, std::string(kDeleteBodySql) + std::string(kInsertBodySql)),
        trigger("traffic_message_index_insert", R"(AFTER INSERT ON "websocket_messages")",
                newMessage,
                "INSERT INTO traffic_message_index(rowid, payload) VALUES (new.rowid, new.payload);"),
        trigger("traffic_message_index_delete", R"(AFTER DELETE ON "websocket_messages")",
                oldMessage,
                "INSERT INTO traffic_message_index(traffic_message_index, rowid, payload) "
                "VALUES ('delete', old.rowid, old.payload);"),
        // Messages are stored with INSERT OR REPLACE, whose deletes run no trigger: the row being
        // replaced leaves the index first.
        trigger("traffic_message_index_replace", R"(BEFORE INSERT ON "websocket_messages")", "1",
                "INSERT INTO traffic_message_index(traffic_message_index, rowid, payload) "
                "SELECT 'delete', m.rowid, m.payload FROM websocket_messages m "
                "WHERE m.transaction_id = new.transaction_id AND m.sequence = new.sequence "
                "AND typeof(m.payload) = 'text' AND m.rowid > " +
                    std::string(kPendingMessages) + ";"),
    };
}

constexpr std::array<std::string_view, 7> kTriggerNames = {
    "traffic_index_insert",         "traffic_index_delete",         "traffic_index_update_text",
    "traffic_index_update_bodies",  "traffic_message_index_insert", "traffic_message_index_delete",
    "traffic_message_index_replace",
};

std::int64_t maxRowid(SqliteConnection& db, std::string_view table) {
    auto statement = db.prepare("SELECT coalesce(max(rowid), 0) FROM \"" + std::string(table) + "\"");
    statement.step();
    return statement.columnInt64(0);
}

class Savepoint {
public:
    explicit Savepoint(SqliteConnection& db) : db_(db) { db_.execute("SAVEPOINT search_index"); }
    ~Savepoint() {
        if (committed_) return;
        try {
            db_.execute("ROLLBACK TO search_index; RELEASE search_index");
        } catch (const SqliteError&) {
            // SQLite rolled back already.
        }
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void commit() {
        db_.execute("RELEASE search_index");
        committed_ = true;
    }

private:
    SqliteConnection& db_;
    bool committed_ = false;
};

// Indexes rows of `table` at or below its pending rowid, newest first, until `deadline`; then
// lowers the pending rowid past them. Returns false when the table has nothing pending.
bool indexRowsOf(SqliteConnection& db, std::string_view table,
                 std::chrono::steady_clock::time_point deadline) {
    auto pendingQuery = db.prepare(
        R"(SELECT "pending" FROM "search_index_state" WHERE "table_name" = ?)");
    pendingQuery.bind(1, table);
    if (!pendingQuery.step()) return false;
    std::int64_t pending = pendingQuery.columnInt64(0);
    pendingQuery.reset();
    if (pending <= 0) return false;

    const bool exchanges = table == "transactions";
    SqliteStatement select = db.prepare(
        exchanges ? "SELECT rowid, method, url, host, path, " MORVALEN_BODY_TEXT(
                        "transactions", "request_body") ", " MORVALEN_BODY_TEXT("transactions",
                                                                                "response_body")
                    " FROM transactions WHERE rowid <= ? ORDER BY rowid DESC"
                  : "SELECT rowid, payload FROM websocket_messages WHERE rowid <= ? "
                    "AND typeof(payload) = 'text' ORDER BY rowid DESC");
    select.bind(1, pending);
    SqliteStatement insertText = db.prepare(
        "INSERT INTO traffic_text_index(rowid, method, url, host, path) VALUES (?, ?, ?, ?, ?)");
    SqliteStatement insertBody = db.prepare(
        "INSERT INTO traffic_body_index(rowid, request_body, response_body) VALUES (?, ?, ?)");
    SqliteStatement insertMessage =
        db.prepare("INSERT INTO traffic_message_index(rowid, payload) VALUES (?, ?)");
    std::int64_t next = 0;  // pending once this batch is done: none left unless the clock stops us
    int rows = 0;
    while (select.step()) {
        const std::int64_t rowid = select.columnInt64(0);
        if (rows > 0 && std::chrono::steady_clock::now() >= deadline) {
            next = rowid;
            break;
        }
        if (exchanges) {
            insertText.bind(1, rowid);
            for (int column = 1; column <= 4; ++column) insertText.bind(column + 1, select.columnText(column));
            insertText.run();
            insertText.reset();
            insertBody.bind(1, rowid);
            insertBody.bind(2, select.columnText(5));
            insertBody.bind(3, select.columnText(6));
            insertBody.run();
            insertBody.reset();
        } else {
            insertMessage.bind(1, rowid);
            insertMessage.bind(2, select.columnText(1));
            insertMessage.run();
            insertMessage.reset();
        }
        ++rows;
    }
    select.reset();
    auto update = db.prepare(
        R"(UPDATE "search_index_state" SET "pending" = ? WHERE "table_name" = ?)");
    update.bind(1, next);
    update.bind(2, table);
    update.run();
    return true;
}

}  // namespace

int SearchIndexProgress::percent() const {
    if (totalRows <= 0 || pendingRows <= 0) return 100;
    const auto done = std::max<std::int64_t>(0, totalRows - pendingRows);
    return static_cast<int>(done * 100 / totalRows);
}

void createSearchIndex(SqliteConnection& db) {
    Savepoint transaction(db);
    db.execute(kCreateState);
    {
        // A new state row means the index is being made now: what is stored already is pending.
        auto insert = db.prepare(
            R"(INSERT OR IGNORE INTO "search_index_state" ("table_name", "pending", "total") )"
            R"(VALUES (?, ?, ?))");
        for (const std::string_view table : {std::string_view("transactions"),
                                             std::string_view("websocket_messages")}) {
            const std::int64_t top = maxRowid(db, table);
            insert.bind(1, table);
            insert.bind(2, top);
            insert.bind(3, top);
            insert.run();
            insert.reset();
        }
    }
    db.execute(kCreateExchangeIndex);
    db.execute(kCreateBodyIndex);
    db.execute(kCreateMessageIndex);
    db.execute(kCreateLongBodyIndex);
    for (const std::string& statement : triggerStatements()) db.execute(statement);
    transaction.commit();
}

bool searchIndexComplete(SqliteConnection& db) {
    try {
        auto statement = db.prepare(R"(SELECT max("pending") FROM "search_index_state")");
        return statement.step() && !statement.isNull(0) && statement.columnInt64(0) <= 0;
    } catch (const SqliteError&) {
        // A file without the index (a reader on a file it could not change): scan.
        return false;
    }
}

SearchIndexProgress searchIndexProgress(SqliteConnection& db) {
    auto statement = db.prepare(
        R"(SELECT coalesce(sum(max("pending", 0)), 0), coalesce(sum("total"), 0) FROM "search_index_state")");
    statement.step();
    return {statement.columnInt64(0), statement.columnInt64(1)};
}

SearchIndexProgress indexNextBatch(SqliteConnection& db, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    Savepoint transaction(db);
    // The exchanges first: a search without bodies is ready once they are.
    if (!indexRowsOf(db, "transactions", deadline)) indexRowsOf(db, "websocket_messages", deadline);
    transaction.commit();
    return searchIndexProgress(db);
}

std::optional<std::string> trigramMatchExpression(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    // Where each character starts.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    if (starts.size() < 3) return std::nullopt;
    starts.push_back(text.size());
    std::set<std::string_view> trigrams;
    for (std::size_t i = 0; i + 3 < starts.size(); ++i) {
        trigrams.insert(text.substr(starts[i], starts[i + 3] - starts[i]));
    }
    std::string expression;
    for (const std::string_view trigram : trigrams) {
        if (!expression.empty()) expression += " AND ";
        expression += '"';
        for (const char c : trigram) {
            if (c == '"') expression += '"';
            expression += c;
        }
        expression += '"';
    }
    return expression;
}

void deleteAllIndexedTraffic(SqliteConnection& db) {
    Savepoint transaction(db);
    // Without the triggers the deletes are two truncations rather than a million index updates.
    for (const std::string_view name : kTriggerNames) {
        db.execute("DROP TRIGGER IF EXISTS " + std::string(name));
    }
    db.execute(R"(DELETE FROM "transactions")");
    db.execute(R"(DELETE FROM "websocket_messages")");
    db.execute("INSERT INTO traffic_text_index(traffic_text_index) VALUES ('delete-all')");
    db.execute("INSERT INTO traffic_body_index(traffic_body_index) VALUES ('delete-all')");
    db.execute("INSERT INTO traffic_message_index(traffic_message_index) VALUES ('delete-all')");
    db.execute(R"(UPDATE "search_index_state" SET "pending" = 0, "total" = 0)");
    for (const std::string& statement : triggerStatements()) db.execute(statement);
    transaction.commit();
}

}  // namespace morvalen
