#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proxy/Transaction.h"
#include "storage/SqliteHandle.h"
#include "storage/TrafficListRow.h"
#include "storage/TransactionRow.h"

namespace morvalen {

// The main window's search language over the "transactions" table:
//   ""                      the newest (or oldest) `limit` rows;
//   text without ':'        rows whose host, path, url or method (and bodies, when asked)
//                           contain the text, ignoring ASCII letter case (a substring: "pi.ex"
//                           finds api.example.com);
//   terms with ':'          space-separated key:value terms joined with AND: host:, method:,
//                           path: (contains), status: (equals), process: (the sending
//                           program) and rule: (a rule that changed the exchange, by a part
//                           of its name); other terms are ignored.
//                           Words without a colon among them are free text, as one phrase,
//                           joined with the terms by AND ("status:404 login").
// Text typed by the user is always bound, and '%', '_' and '\' in it match themselves. A
// negative limit selects every matching row.

using SqlValue = std::variant<std::int64_t, std::string>;

struct SqlQuery {
    std::string sql;
    std::vector<SqlValue> parameters;  // one per '?', in order
};

// How a search uses the free-text index (SearchIndex.h) for free text and host:, path: and
// method: values of three or more characters; the rows selected are the same every way.
enum class TextIndexPlan {
    none,            // every row is read (one or two characters, an index still being built)
    readCandidates,  // the rows the index names are read, then sorted
    walkNewest,      // rows are walked in time order, and only those the index names are read
};

// The stored hosts a host: value matches, by value as typed. A value listed here is searched
// as "host IN (those hosts)", which reads the newest rows of each from the host index alone;
// one that is not (too many hosts to list) is searched with LIKE as any other text.
using HostMatches = std::map<std::string, std::vector<std::string>, std::less<>>;

// Looks up the hosts of the query's host: values through the host index (a seek per distinct
// host, at most a few thousand), leaving out a value that matches more than a few dozen.
HostMatches findHostMatches(SqliteConnection& db, std::string_view query);

// `offset` rows of the order are passed over first (a further page of the same search).
SqlQuery buildSearchQuery(std::string_view query, bool includeBody, bool sortNewest, int limit,
                          std::string_view columns = kTransactionColumns,
                          TextIndexPlan plan = TextIndexPlan::none, int offset = 0,
                          const HostMatches& hosts = {});

// The rowid sets the index gives for the query's indexable texts (each a SELECT of rowids);
// host: values found in `hosts` need none.
std::vector<SqlQuery> buildCandidateSets(std::string_view query, bool includeBody,
                                         const HostMatches& hosts = {});
// The plan for this search on this file: none until every row is indexed; else by how many
// candidates the rarest text has against the limit.
TextIndexPlan chooseTextIndexPlan(SqliteConnection& db, std::string_view query, bool includeBody,
                                  int limit, const HostMatches& hosts = {});

// The rows a search selected, and how many more it selected that could not be read back (header
// text that is not a JSON object, a date in no known form): one such row must not hide the rest.
template <typename Row>
struct SearchRows {
    std::vector<Row> rows;
    std::size_t skipped = 0;
};

// Runs the search; throws SqliteError when the query itself fails.
SearchRows<Transaction> searchTransactions(SqliteConnection& db, std::string_view query,
                                           bool includeBody, bool sortNewest, int limit);

// The same search selecting only what the traffic list shows, from `offset` on.
SearchRows<TrafficListRow> searchTrafficListRows(SqliteConnection& db, std::string_view query,
                                                 bool includeBody, bool sortNewest, int limit,
                                                 int offset = 0);

// How many rows a search selects, when an index can say without reading the rows: the empty
// query (the entries of the time index), and filters whose host: values are all listed
// (HostMatches) with no free text (method:, path: and status: are read from the host index).
// Nothing for any other search: counting it would read every row it selects.
std::optional<std::int64_t> countMatches(SqliteConnection& db, std::string_view query,
                                         bool includeBody);
// The same search selecting only the ids, as stored (text that may not be a valid id), so a
// long selection can be read one transaction at a time.
std::vector<std::string> searchTransactionIds(SqliteConnection& db, std::string_view query,
                                              bool includeBody, bool sortNewest, int limit);
// "%" + text + "%", with the LIKE wildcards and the escape character '\' in text escaped, for
// use with ESCAPE '\'.
std::string likeContainsPattern(std::string_view text);

// A decimal integer: optional '+' or '-', then one or more digits, and no overflow.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The stored transaction with this id, if there is one.
std::optional<Transaction> findTransaction(SqliteConnection& db, const Uuid& id);

}  // namespace morvalen
