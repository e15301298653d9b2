#include "storage/SearchIndex.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <tuple>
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

// Where each index stands, one row each:
//   'exchange_text'  rows at or below "position" are not indexed yet (an earlier version's rows,
//                    indexed newest first); every row above it is, by the triggers.
//   'bodies', 'messages'  rows at or below "position" are indexed; rows above it are indexed by
//                    the database queue after they are stored (their trigrams cost about a
//                    millisecond per 2 KiB, which would stall the inserts), and until then a
//                    search with bodies reads them.
// "total" is the count of rows that were there when the index was made, for progress.
constexpr std::string_view kCreateState =
    R"(CREATE TABLE IF NOT EXISTS "search_index_state" ()"
    R"("name" TEXT PRIMARY KEY NOT NULL, "position" INTEGER NOT NULL, )"
    R"("total" INTEGER NOT NULL))";

constexpr std::string_view kCreateLongBodyIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_transactions_long_bodies" ON "transactions" ("timestamp") )"
    R"(WHERE (length("request_body") > 1048576 OR length("response_body") > 1048576))";

// What each index holds of a row: bodies that are not text (BLOBs) are not indexed, text only
// up to kIndexedBodyCharacters. The same expressions must feed the inserts and the deletes: a
// contentless index removes exactly the trigrams it is given.
#define MORVALEN_BODY_TEXT(row, column) \
    "CASE WHEN typeof(" row "." column ") = 'text' THEN substr(" row "." column ", 1, 1048576) ELSE '' END"

#define MORVALEN_POSITION(name) \
    "(SELECT \"position\" FROM \"search_index_state\" WHERE \"name\" = '" name "')"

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
    const std::string newText = "new.rowid > " MORVALEN_POSITION("exchange_text");
    const std::string oldText = "old.rowid > " MORVALEN_POSITION("exchange_text");
    // A new row at or below the position (its rowid reused after the newest row was deleted)
    // would never be reached by the queue: it is indexed at once.
    const std::string newBodies = "new.rowid <= " MORVALEN_POSITION("bodies");
    const std::string oldBodies = "old.rowid <= " MORVALEN_POSITION("bodies");
    const std::string newMessage =
        "new.rowid <= " MORVALEN_POSITION("messages") " AND typeof(new.payload) = 'text'";
    const std::string oldMessage =
        "old.rowid <= " MORVALEN_POSITION("messages") " AND typeof(old.payload) = 'text'";
    return {
        trigger("traffic_index_insert", R"(AFTER INSERT ON "transactions")", newText,
                kInsertExchangeSql),
        trigger("traffic_index_insert_bodies", R"(AFTER INSERT ON "transactions")", newBodies,
                kInsertBodySql),
        trigger("traffic_index_delete", R"(AFTER DELETE ON "transactions")", oldText,
                kDeleteExchangeSql),
        trigger("traffic_index_delete_bodies", R"(AFTER DELETE ON "transactions")", oldBodies,
                kDeleteBodySql),
        // An upsert of a row still arriving replaces its text; other updates (the alert flag,
        // the pin) leave the index alone.
        trigger("traffic_index_update_text",
                R"(AFTER UPDATE OF "method", "url", "host", "path" ON "transactions")", oldText,
                std::string(kDeleteExchangeSql) + std::string(kInsertExchangeSql)),
        trigger("traffic_index_update_bodies",
                R"(AFTER UPDATE OF "request_body", "response_body" ON "transactions")", oldBodies,
                std::string(kDeleteBodySql) + std::string(kInsertBodySql)),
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
                "AND typeof(m.payload) = 'text' AND m.rowid <= " MORVALEN_POSITION("messages") ";"),
    };
}

constexpr std::array<std::string_view, 9> kTriggerNames = {
    "traffic_index_insert",          "traffic_index_insert_bodies",  "traffic_index_delete",
    "traffic_index_delete_bodies",   "traffic_index_update_text",    "traffic_index_update_bodies",
    "traffic_message_index_insert",  "traffic_message_index_delete", "traffic_message_index_replace",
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

std::int64_t position(SqliteConnection& db, std::string_view name) {
    auto query = db.prepare(R"(SELECT "position" FROM "search_index_state" WHERE "name" = ?)");
    query.bind(1, name);
    return query.step() ? query.columnInt64(0) : 0;
}

void setPosition(SqliteConnection& db, std::string_view name, std::int64_t value) {
    auto update = db.prepare(R"(UPDATE "search_index_state" SET "position" = ? WHERE "name" = ?)");
    update.bind(1, value);
    update.bind(2, name);
    update.run();
}

// The method, URL, host and path of an earlier version's rows, newest first, until `deadline`.
// Returns false when none is pending.
bool indexExchangeText(SqliteConnection& db, std::chrono::steady_clock::time_point deadline) {
    const std::int64_t pending = position(db, "exchange_text");
    if (pending <= 0) return false;
    auto select = db.prepare(
        "SELECT rowid, method, url, host, path FROM transactions WHERE rowid <= ? ORDER BY rowid DESC");
    select.bind(1, pending);
    auto insert = db.prepare(
        "INSERT INTO traffic_text_index(rowid, method, url, host, path) VALUES (?, ?, ?, ?, ?)");
    std::int64_t next = 0;  // nothing left, unless the clock stops the loop
    bool first = true;
    while (select.step()) {
        const std::int64_t rowid = select.columnInt64(0);
        if (!first && std::chrono::steady_clock::now() >= deadline) {
            next = rowid;
            break;
        }
        first = false;
        insert.bind(1, rowid);
        for (int column = 1; column <= 4; ++column) insert.bind(column + 1, select.columnText(column));
        insert.run();
        insert.reset();
    }
    select.reset();
    setPosition(db, "exchange_text", next);
    return true;
}

// Bodies (or message text) of rows above the position, oldest first, until `deadline`.
// Returns false when none is waiting.
bool indexAbovePosition(SqliteConnection& db, bool messages,
                        std::chrono::steady_clock::time_point deadline) {
    const std::string_view name = messages ? "messages" : "bodies";
    const std::int64_t from = position(db, name);
    auto select = db.prepare(
        messages ? "SELECT rowid, CASE WHEN typeof(payload) = 'text' THEN payload END "
                   "FROM websocket_messages WHERE rowid > ? ORDER BY rowid"
                 : "SELECT rowid, " MORVALEN_BODY_TEXT("transactions", "request_body") ", " MORVALEN_BODY_TEXT(
                       "transactions", "response_body") " FROM transactions WHERE rowid > ? ORDER BY rowid");
    select.bind(1, from);
    auto insert = db.prepare(messages ? "INSERT INTO traffic_message_index(rowid, payload) VALUES (?, ?)"
                                      : "INSERT INTO traffic_body_index(rowid, request_body, "
                                        "response_body) VALUES (?, ?, ?)");
    std::int64_t last = from;
    while (select.step()) {
        if (last != from && std::chrono::steady_clock::now() >= deadline) break;
        last = select.columnInt64(0);
        if (messages && select.isNull(1)) continue;  // binary: nothing to index
        insert.bind(1, last);
        insert.bind(2, select.columnText(1));
        if (!messages) insert.bind(3, select.columnText(2));
        insert.run();
        insert.reset();
    }
    select.reset();
    if (last == from) return false;
    setPosition(db, name, last);
    return true;
}

}  // namespace

int SearchIndexProgress::percent() const {
    if (totalRows <= 0 || pendingRows <= 0) return 100;
    const auto done = std::max<std::int64_t>(0, totalRows - pendingRows);
    return static_cast<int>(done * 100 / totalRows);
}

namespace {

// Whether every table, index and trigger of the index is there: then opening a file writes
// nothing (a `search` beside the recorder must not wait for its write lock).
bool searchIndexExists(SqliteConnection& db) {
    std::string names = "'search_index_state', 'traffic_text_index', 'traffic_body_index', "
                        "'traffic_message_index', 'index_transactions_long_bodies'";
    for (const std::string_view name : kTriggerNames) names += ", '" + std::string(name) + "'";
    auto count = db.prepare("SELECT count(*) FROM sqlite_master WHERE name IN (" + names + ")");
    return count.step() && count.columnInt64(0) == static_cast<std::int64_t>(5 + kTriggerNames.size());
}

}  // namespace

void createSearchIndex(SqliteConnection& db) {
    if (searchIndexExists(db)) return;
    Savepoint transaction(db);
    db.execute(kCreateState);
    {
        // A new state row means the index is being made now: what is stored already is pending.
        const std::int64_t exchanges = maxRowid(db, "transactions");
        const std::int64_t messages = maxRowid(db, "websocket_messages");
        auto insert = db.prepare(
            R"(INSERT OR IGNORE INTO "search_index_state" ("name", "position", "total") VALUES (?, ?, ?))");
        const std::array<std::tuple<std::string_view, std::int64_t, std::int64_t>, 3> rows = {{
            {"exchange_text", exchanges, exchanges},
            {"bodies", 0, exchanges},
            {"messages", 0, messages},
        }};
        for (const auto& [name, start, total] : rows) {
            insert.bind(1, name);
            insert.bind(2, start);
            insert.bind(3, total);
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
        auto statement = db.prepare(
            R"(SELECT "position" FROM "search_index_state" WHERE "name" = 'exchange_text')");
        return statement.step() && statement.columnInt64(0) <= 0;
    } catch (const SqliteError&) {
        // A file without the index (a reader on a file it could not change): scan.
        return false;
    }
}

SearchIndexProgress searchIndexProgress(SqliteConnection& db) {
    // Only the rows that were there when the index was made count: traffic arriving since is
    // indexed as it comes and is no progress to show.
    auto statement = db.prepare(
        R"(SELECT coalesce(sum(CASE "name" WHEN 'exchange_text' THEN max("position", 0) )"
        R"(ELSE max("total" - "position", 0) END), 0), coalesce(sum("total"), 0) )"
        R"(FROM "search_index_state")");
    statement.step();
    return {statement.columnInt64(0), statement.columnInt64(1)};
}

bool indexNextBatch(SqliteConnection& db, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    Savepoint transaction(db);
    // The exchanges' text first: searches without bodies use the index once it is done.
    // A stage with work takes at least one row, so a batch whose time is up still gets on.
    bool worked = indexExchangeText(db, deadline);
    if (!worked || std::chrono::steady_clock::now() < deadline) {
        worked = indexAbovePosition(db, false, deadline) || worked;
    }
    if (!worked || std::chrono::steady_clock::now() < deadline) {
        worked = indexAbovePosition(db, true, deadline) || worked;
    }
    transaction.commit();
    return worked;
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
    db.execute(R"(UPDATE "search_index_state" SET "position" = 0, "total" = 0)");
    for (const std::string& statement : triggerStatements()) db.execute(statement);
    transaction.commit();
}

}  // namespace morvalen
