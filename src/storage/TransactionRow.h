#pragma once

#include <string>
#include <string_view>

#include "proxy/Transaction.h"
#include "storage/SqliteHandle.h"
#include "storage/TrafficListRow.h"

namespace morvalen {

// The columns every transaction query selects, in the order rowToTransaction reads them.
inline constexpr std::string_view kTransactionColumns =
    R"("id", "timestamp", "method", "url", "host", "path", "status_code", "duration", "error", )"
    R"("in_progress", "client_process", "pinned", "rules", "request_headers", "response_headers", "request_body", )"
    R"("response_body", "protocol_type", )"
    R"("request_body_cut", "response_body_cut", "response_body_encoding", "request_body_size", )"
    R"("response_body_size", "websocket", "http_version", "response_trailers")";

// The leading columns of kTransactionColumns: what a row of the traffic list shows.
inline constexpr std::string_view kTrafficListColumns =
    R"("id", "timestamp", "method", "url", "host", "path", "status_code", "duration", "error", )"
    R"("in_progress", "client_process", "pinned", "rules")";

// Inserts one row. The row of a stream listed while it was still arriving is replaced by the
// record of its end; a finished row is never replaced. Alerts about a request are stored while it
// is still being forwarded, before its row exists, so "has_security_alert" is taken from them here.
inline constexpr std::string_view kInsertTransactionSql =
    R"(INSERT INTO "transactions" ("id", "timestamp", "method", "url", "host", "path", )"
    R"("status_code", "duration", "request_headers", "response_headers", "request_body", )"
    R"("response_body", "protocol_type", "request_body_cut", "response_body_cut", )"
    R"("response_body_encoding", "request_body_size", "response_body_size", "error", )"
    R"("in_progress", "websocket", "client_process", "http_version", "response_trailers", )"
    R"("rules", "has_security_alert") )"
    R"(VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, )"
    R"(?19, ?20, ?21, ?22, ?23, ?24, ?25, EXISTS (SELECT 1 FROM "security_alerts" WHERE "transaction_id" = ?1)) )"
    R"(ON CONFLICT ("id") DO UPDATE SET "timestamp" = excluded."timestamp", )"
    R"("method" = excluded."method", "url" = excluded."url", "host" = excluded."host", )"
    R"("path" = excluded."path", "status_code" = excluded."status_code", )"
    R"("duration" = excluded."duration", )"
    R"("request_headers" = excluded."request_headers", )"
    R"("response_headers" = excluded."response_headers", )"
    R"("request_body" = excluded."request_body", )"
    R"("response_body" = excluded."response_body", )"
    R"("protocol_type" = excluded."protocol_type", )"
    R"("request_body_cut" = excluded."request_body_cut", )"
    R"("response_body_cut" = excluded."response_body_cut", )"
    R"("response_body_encoding" = excluded."response_body_encoding", )"
    R"("request_body_size" = excluded."request_body_size", )"
    R"("response_body_size" = excluded."response_body_size", )"
    R"("error" = excluded."error", "in_progress" = excluded."in_progress", )"
    R"("websocket" = excluded."websocket", "client_process" = excluded."client_process", )"
    R"("http_version" = excluded."http_version", "response_trailers" = excluded."response_trailers", )"
    R"("rules" = excluded."rules", )"
    R"("has_security_alert" = excluded."has_security_alert" )"
    R"(WHERE "transactions"."in_progress" = 1)";

// Rows a run left "in progress" when it ended without recording how their streams ended (it was
// killed): marked as failed at the next start.
inline constexpr std::string_view kEndAbandonedStreamsSql =
    R"(UPDATE "transactions" SET "in_progress" = 0, )"
    R"("error" = 'the proxy stopped before the response ended' WHERE "in_progress" = 1)";

// The names of the rules that acted, as a JSON list of strings (slashes written "\/").
std::string encodeRuleNames(const std::vector<std::string>& names);

// Header fields as a compact JSON list of [name, value] pairs in wire order, forward slashes
// written "\/" as every stored value is. Bytes that are not UTF-8 become U+FFFD rather than
// losing every field.
std::string encodeHeaderFields(const http::HttpHeaders& headers);
// Reads that list, or the object of name to value that earlier versions stored. Throws
// std::runtime_error for anything else.
http::HttpHeaders decodeHeaderFields(std::string_view text);

// Binds the values of kInsertTransactionSql. A body that is UTF-8 is stored as TEXT (searched as
// before), any other as a BLOB (never searched as text). The statement refers to the
// transaction's bytes until it is reset, so the transaction must outlive that.
void bindTransaction(SqliteStatement& insert, const Transaction& transaction);

// Rebuilds the transaction of the current row of a statement that selected kTransactionColumns,
// keeping its stored id. Throws std::runtime_error when the row cannot be read back.
Transaction rowToTransaction(const SqliteStatement& row);
// The same for a statement that selected kTrafficListColumns (or kTransactionColumns).
TrafficListRow rowToTrafficListRow(const SqliteStatement& row);

}  // namespace morvalen
