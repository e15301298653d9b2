#pragma once

#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "storage/SqliteHandle.h"

namespace morvalen {

// The free-text index of the traffic database: FTS5 tables with the trigram tokenizer over the
// method, URL, host and path of each exchange, over its text bodies, and over the text of
// WebSocket messages. They hold no copy of the text (contentless) nor positions (detail=none):
// a match is a candidate row whose every trigram of the query occurs in it, which the search
// then confirms with the same LIKE it uses without the index. So results are exactly those of
// a scan, and the index only decides which rows are read.
//
// The text of method, URL, host and path is indexed by triggers, in the same transaction as
// every insert, update and delete. Bodies and message text are indexed by the database queue
// shortly after they are stored (tokenizing 2 KiB of text costs about a millisecond: in the
// insert it would cut the rate of inserts twentyfold); rows stored since are read by a search
// with bodies, so its results never lag. Deletes, Clear and retention take rows out of every
// index in their own transaction.
//
// A file made by an earlier version is indexed after it is opened, in batches on the database
// queue: the text of its rows newest first, then their bodies. Until the text is done,
// searches scan as before.

// Text bodies are indexed up to this many characters; rows with a longer body are always read
// by a search that includes bodies (a partial index lists them).
inline constexpr std::int64_t kIndexedBodyCharacters = 1 << 20;

// Creates what is missing: the index tables, their state and triggers. On a file that has
// rows and no index yet, those rows are left pending. Throws SqliteError.
void createSearchIndex(SqliteConnection& db);

// True when every stored row is indexed (a search may use the index).
bool searchIndexComplete(SqliteConnection& db);

struct SearchIndexProgress {
    std::int64_t pendingRows = 0;  // of those stored before the index, by rowid: an estimate
    std::int64_t totalRows = 0;    // stored before the index was made (text and bodies each)
    bool complete() const { return pendingRows <= 0; }
    // 0 to 100.
    int percent() const;
};

// Indexes waiting rows for about `budget`, in one transaction of its own: an earlier version's
// rows first, newest first, then the bodies and message text stored since the last batch.
// Returns whether there was anything to index. Throws SqliteError (rolled back).
bool indexNextBatch(SqliteConnection& db, std::chrono::milliseconds budget);

// How far the indexing of the rows stored before the index has come.
SearchIndexProgress searchIndexProgress(SqliteConnection& db);

// The MATCH expression that selects candidate rows containing `text`: every distinct trigram
// of it, joined with AND. Nothing when the text is shorter than three characters or is not
// UTF-8: such a search scans.
std::optional<std::string> trigramMatchExpression(std::string_view text);

// Removes every exchange and WebSocket message and empties the index, in one transaction,
// without running the per-row triggers. Throws SqliteError (nothing is removed then).
void deleteAllIndexedTraffic(SqliteConnection& db);

// Table names for the search's SQL.
inline constexpr std::string_view kExchangeTextIndex = "traffic_text_index";
inline constexpr std::string_view kBodyTextIndex = "traffic_body_index";
inline constexpr std::string_view kMessageTextIndex = "traffic_message_index";
// The rows whose bodies, and the exchanges whose messages, are not indexed yet.
inline constexpr std::string_view kUnindexedBodies =
    R"(SELECT rowid FROM "transactions" WHERE rowid > )"
    R"((SELECT "position" FROM "search_index_state" WHERE "name" = 'bodies'))";
inline constexpr std::string_view kUnindexedMessages =
    R"(SELECT t.rowid FROM "websocket_messages" m JOIN "transactions" t ON t."id" = m."transaction_id" )"
    R"(WHERE m.rowid > (SELECT "position" FROM "search_index_state" WHERE "name" = 'messages'))";
// The condition that lists rows with a body too long to be indexed whole (its partial index).
inline constexpr std::string_view kLongBodyCondition =
    R"((length("request_body") > 1048576 OR length("response_body") > 1048576))";

}  // namespace morvalen
