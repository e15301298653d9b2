#include "storage/DatabaseSchema.h"

#include <array>
#include <string_view>

#include "storage/DatabaseErrors.h"
#include "storage/SearchIndex.h"

namespace morvalen {

namespace {

constexpr std::string_view kCreateTransactions =
    R"(CREATE TABLE IF NOT EXISTS "transactions" ()"
    R"("id" TEXT PRIMARY KEY NOT NULL, )"
    R"("timestamp" TEXT NOT NULL, )"
    R"("method" TEXT NOT NULL, )"
    R"("url" TEXT NOT NULL, )"
    R"("host" TEXT NOT NULL, )"
    R"("path" TEXT NOT NULL, )"
    R"("status_code" INTEGER, )"
    R"("duration" REAL NOT NULL, )"
    R"("request_headers" TEXT NOT NULL, )"
    R"("response_headers" TEXT NOT NULL, )"
    R"("request_body" TEXT NOT NULL, )"
    R"("response_body" TEXT NOT NULL, )"
    R"("protocol_type" TEXT NOT NULL DEFAULT 'REST'))";

// Bodies are stored as TEXT when they are UTF-8 and as BLOB otherwise, whatever the declared
// type; the columns added later describe what the record kept of them.
constexpr std::array<std::string_view, 15> kTransactionMigrations = {
    "ALTER TABLE transactions ADD COLUMN protocol_type TEXT DEFAULT 'REST'",
    "ALTER TABLE transactions ADD COLUMN has_security_alert INTEGER DEFAULT 0",
    "ALTER TABLE transactions ADD COLUMN request_body_cut TEXT",
    "ALTER TABLE transactions ADD COLUMN response_body_cut TEXT",
    "ALTER TABLE transactions ADD COLUMN response_body_encoding TEXT",
    "ALTER TABLE transactions ADD COLUMN request_body_size INTEGER",
    "ALTER TABLE transactions ADD COLUMN response_body_size INTEGER",
    "ALTER TABLE transactions ADD COLUMN error TEXT",
    "ALTER TABLE transactions ADD COLUMN in_progress INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE transactions ADD COLUMN websocket TEXT",
    // The program that sent the exchange, as encodeClientProcess writes it.
    "ALTER TABLE transactions ADD COLUMN client_process TEXT",
    "ALTER TABLE transactions ADD COLUMN http_version TEXT",
    "ALTER TABLE transactions ADD COLUMN response_trailers TEXT",
    // The user's "Keep" mark: retention never removes the exchange.
    "ALTER TABLE transactions ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0",
    // The rules that changed the exchange: a JSON list of their names, NULL when none did.
    "ALTER TABLE transactions ADD COLUMN rules TEXT",
};

// The messages of WebSocket exchanges, in order within each. Payloads are stored as TEXT when
// they are UTF-8 (searched as text) and as BLOB otherwise; "length" counts the whole payload,
// of which at most 1 MiB is kept.
constexpr std::string_view kCreateWebSocketMessages =
    R"(CREATE TABLE IF NOT EXISTS "websocket_messages" ()"
    R"("transaction_id" TEXT NOT NULL, )"
    R"("sequence" INTEGER NOT NULL, )"
    R"("timestamp" TEXT NOT NULL, )"
    R"("direction" TEXT NOT NULL, )"
    R"("opcode" INTEGER NOT NULL, )"
    R"("length" INTEGER NOT NULL, )"
    R"("payload" BLOB NOT NULL, )"
    R"("compressed" INTEGER NOT NULL DEFAULT 0, )"
    R"(PRIMARY KEY ("transaction_id", "sequence")))";

// Kept for files shared with other versions; nothing reads or writes it.
constexpr std::string_view kCreateTransactionsFts =
    "CREATE VIRTUAL TABLE IF NOT EXISTS transactions_fts USING fts5(host, path, url, method)";

constexpr std::string_view kCreateTransactionsTimestampIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_transactions_on_timestamp" )"
    R"(ON "transactions" ("timestamp"))";

// A host: filter reads the newest rows of the hosts it matches from this index alone: the list's
// columns are in it, so the wide rows (bodies inline, 64 KiB pages) are never read for it. Led
// by the host, so the distinct hosts are found by seeking (a few hundred steps, not a scan).
constexpr std::string_view kCreateTransactionsHostListIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_transactions_host_list" ON "transactions" ()"
    R"("host", "timestamp", "id", "method", "url", "path", "status_code", "duration", "error", )"
    R"("in_progress", "client_process", "pinned", "rules"))";

constexpr std::string_view kCreateSecurityAlerts =
    R"(CREATE TABLE IF NOT EXISTS "security_alerts" ()"
    R"("id" TEXT PRIMARY KEY NOT NULL, )"
    R"("timestamp" TEXT NOT NULL, )"
    R"("transaction_id" TEXT, )"
    R"("alert_type" TEXT NOT NULL, )"
    R"("severity" TEXT NOT NULL, )"
    R"("message" TEXT NOT NULL, )"
    R"("details" TEXT NOT NULL, )"
    R"("url" TEXT, )"
    R"("matched_value" TEXT, )"
    R"("source" TEXT, )"
    R"("acknowledged" INTEGER NOT NULL DEFAULT 0, )"
    R"("marked_as_false_positive" INTEGER NOT NULL DEFAULT 0))";

constexpr std::array<std::string_view, 9> kSecurityAlertMigrations = {
    "ALTER TABLE security_alerts ADD COLUMN url TEXT",
    "ALTER TABLE security_alerts ADD COLUMN matched_value TEXT",
    "ALTER TABLE security_alerts ADD COLUMN source TEXT",
    "ALTER TABLE security_alerts ADD COLUMN marked_as_false_positive INTEGER DEFAULT 0",
    "ALTER TABLE security_alerts ADD COLUMN method TEXT",
    "ALTER TABLE security_alerts ADD COLUMN request_headers TEXT",
    "ALTER TABLE security_alerts ADD COLUMN request_body TEXT",
    "ALTER TABLE security_alerts ADD COLUMN response_body TEXT",
    // The program that sent the request, as encodeClientProcess writes it.
    "ALTER TABLE security_alerts ADD COLUMN client_process TEXT",
};

constexpr std::string_view kCreateSecurityAlertsTimestampIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_security_alerts_on_timestamp" )"
    R"(ON "security_alerts" ("timestamp"))";

constexpr std::string_view kCreateSecurityAlertsSeverityIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_security_alerts_on_severity" )"
    R"(ON "security_alerts" ("severity"))";

// Each stored transaction asks whether an alert names it.
constexpr std::string_view kCreateSecurityAlertsTransactionIndex =
    R"(CREATE INDEX IF NOT EXISTS "index_security_alerts_on_transaction_id" )"
    R"(ON "security_alerts" ("transaction_id"))";

constexpr std::string_view kCreateWhitelistedDomains =
    R"(CREATE TABLE IF NOT EXISTS "whitelisted_domains" ()"
    R"("id" TEXT PRIMARY KEY NOT NULL, )"
    R"("domain" TEXT NOT NULL UNIQUE, )"
    R"("enabled" INTEGER NOT NULL DEFAULT 1))";

constexpr std::string_view kCreateCustomFilterRules =
    R"(CREATE TABLE IF NOT EXISTS "custom_filter_rules" ()"
    R"("id" TEXT PRIMARY KEY NOT NULL, )"
    R"("pattern" TEXT NOT NULL, )"
    R"("action" TEXT NOT NULL, )"
    R"("enabled" INTEGER NOT NULL DEFAULT 1, )"
    R"("category" TEXT NOT NULL))";

template <std::size_t N>
void migrate(SqliteConnection& db, const std::array<std::string_view, N>& statements) {
    for (const auto statement : statements) {
        try {
            db.execute(statement);
        } catch (const SqliteError&) {
            // Expected on every start after the first: the column is already there.
        }
    }
}

}  // namespace

void createDatabaseSchema(SqliteConnection& db) {
    db.execute(kCreateTransactions);
    migrate(db, kTransactionMigrations);
    db.execute(kCreateTransactionsFts);
    db.execute(kCreateTransactionsTimestampIndex);
    db.execute(kCreateTransactionsHostListIndex);
    db.execute(kCreateWebSocketMessages);
    try {
        createSearchIndex(db);
    } catch (const SqliteError& error) {
        // A SQLite without FTS5 or its trigram tokenizer (3.34 and later have it): searches
        // read every row, as they did before the index.
        reportDatabaseLine(std::string("The search index cannot be made (") + error.what() +
                           "): searches read every stored exchange");
    }

    db.execute(kCreateSecurityAlerts);
    migrate(db, kSecurityAlertMigrations);
    db.execute(kCreateSecurityAlertsTimestampIndex);
    db.execute(kCreateSecurityAlertsSeverityIndex);
    db.execute(kCreateSecurityAlertsTransactionIndex);

    db.execute(kCreateWhitelistedDomains);
    db.execute(kCreateCustomFilterRules);
}

}  // namespace morvalen
