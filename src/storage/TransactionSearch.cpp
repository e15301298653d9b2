#include "storage/TransactionSearch.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <utility>

#include "platform/AsciiCase.h"
#include "proxy/RecordRedaction.h"
#include "storage/SearchIndex.h"
#include "storage/TransactionRow.h"

namespace morvalen {

namespace {

constexpr std::string_view kLikeEscape = R"( ESCAPE '\')";
// Above this many candidates a search reads the newest rows without the index.
constexpr std::int64_t kManyCandidates = 100'000;

std::string selectFromTransactions(std::string_view columns) {
    return "SELECT " + std::string(columns) + R"( FROM "transactions")";
}

// A negative limit is SQLite's "no limit". Reading the index's candidates first, their order is
// sorted ('+': not by walking the timestamp index, which would test every row).
void appendOrderAndLimit(SqlQuery& query, bool sortNewest, int limit,
                         TextIndexPlan plan = TextIndexPlan::none, int offset = 0) {
    const std::string_view order =
        plan == TextIndexPlan::readCandidates ? R"( ORDER BY +"timestamp")" : R"( ORDER BY "timestamp")";
    query.sql += order;
    query.sql += sortNewest ? " DESC" : " ASC";
    query.sql += " LIMIT ?";
    query.parameters.emplace_back(std::int64_t{limit});
    if (offset > 0) {
        query.sql += " OFFSET ?";
        query.parameters.emplace_back(std::int64_t{offset});
    }
}

std::string likeCondition(std::string_view column) {
    return "\"" + std::string(column) + "\" LIKE ?" + std::string(kLikeEscape);
}

SqlQuery recentQuery(std::string_view columns, bool sortNewest, int limit, int offset) {
    SqlQuery query{selectFromTransactions(columns), {}};
    appendOrderAndLimit(query, sortNewest, limit, TextIndexPlan::none, offset);
    return query;
}

// The OR of every LIKE condition, in parentheses, with its parameters appended; one statement,
// since collecting matching ids first and binding them back could exceed SQLite's limit on
// bound parameters.
// The rows the index names as candidates for containing `text` (in method, URL, host or path;
// with bodies also in a body or a WebSocket message), as a SELECT of rowids, or nothing when
// the index cannot narrow the search (a text of fewer than three characters).
std::optional<SqlQuery> candidateSet(std::string_view text, bool includeBody) {
    const auto match = trigramMatchExpression(text);
    if (!match) return std::nullopt;
    SqlQuery set{"SELECT rowid FROM " + std::string(kExchangeTextIndex) + " WHERE " +
                     std::string(kExchangeTextIndex) + " MATCH ?",
                 {*match}};
    if (includeBody) {
        set.sql += " UNION SELECT rowid FROM " + std::string(kBodyTextIndex) + " WHERE " +
                   std::string(kBodyTextIndex) + " MATCH ?";
        set.parameters.emplace_back(*match);
        // Bodies are indexed up to a length; longer ones are read.
        set.sql += R"( UNION SELECT rowid FROM "transactions" WHERE )" + std::string(kLongBodyCondition);
        set.sql += R"( UNION SELECT t.rowid FROM "websocket_messages" m JOIN "transactions" t )"
                   R"(ON t."id" = m."transaction_id" WHERE m.rowid IN (SELECT rowid FROM )" +
                   std::string(kMessageTextIndex) + " WHERE " + std::string(kMessageTextIndex) +
                   " MATCH ?)";
        set.parameters.emplace_back(*match);
        // Stored since the queue last indexed: read.
        set.sql += " UNION " + std::string(kUnindexedBodies) + " UNION " + std::string(kUnindexedMessages);
    }
    return set;
}

// "rowid IN (candidates) AND " before a text's LIKE conditions, or nothing. Every candidate is
// still checked with LIKE: the index only spares reading the rows that cannot match. Walking
// the newest rows, the '+' keeps SQLite from reading the candidates first.
std::string indexCandidates(std::string_view text, bool includeBody, TextIndexPlan plan,
                            std::vector<SqlValue>& parameters) {
    if (plan == TextIndexPlan::none) return {};
    auto set = candidateSet(text, includeBody);
    if (!set) return {};
    for (auto& parameter : set->parameters) parameters.push_back(std::move(parameter));
    return std::string(plan == TextIndexPlan::walkNewest ? "+" : "") +
           R"("transactions".rowid IN ()" + set->sql + ") AND ";
}

std::string freeTextCondition(std::string_view text, bool includeBody, TextIndexPlan plan,
                              std::vector<SqlValue>& parameters) {
    std::string condition = "(" + indexCandidates(text, includeBody, plan, parameters) + "(";
    std::vector<std::string_view> columns = {"host", "path", "url", "method"};
    if (includeBody) {
        columns.push_back("request_body");
        columns.push_back("response_body");
    }
    const std::string pattern = likeContainsPattern(text);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) condition += " OR ";
        if (columns[i].ends_with("_body")) {
            // Bodies that are not text are stored as BLOBs: LIKE would read their bytes as text.
            condition += "(typeof(\"" + std::string(columns[i]) + "\") = 'text' AND " +
                         likeCondition(columns[i]) + ")";
        } else {
            condition += likeCondition(columns[i]);
        }
        parameters.emplace_back(pattern);
    }
    if (includeBody) {
        // A WebSocket exchange's messages are its bodies.
        condition += R"( OR EXISTS (SELECT 1 FROM "websocket_messages" )"
                     R"(WHERE "websocket_messages"."transaction_id" = "transactions"."id" )"
                     R"(AND typeof("payload") = 'text' AND )" +
                     likeCondition("payload") + ")";
        parameters.emplace_back(pattern);
    }
    return condition + "))";
}

SqlQuery freeTextQuery(std::string_view columns, std::string_view text, bool includeBody,
                       bool sortNewest, int limit, TextIndexPlan plan, int offset) {
    SqlQuery query{selectFromTransactions(columns) + " WHERE ", {}};
    query.sql += freeTextCondition(text, includeBody, plan, query.parameters);
    appendOrderAndLimit(query, sortNewest, limit, plan, offset);
    return query;
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> terms;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const auto term = text.substr(0, space);
        if (!term.empty()) terms.push_back(term);
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return terms;
}


struct FilterTerm {
    std::string key;  // lower case
    std::string_view value;
};

// Splits at the first ':'; leading and trailing colons leave an empty piece, and a term without
// both a key and a value is no term.
std::optional<FilterTerm> parseTerm(std::string_view term) {
    const auto colon = term.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto key = term.substr(0, colon);
    const auto value = term.substr(colon + 1);
    if (key.empty() || value.empty()) return std::nullopt;
    return FilterTerm{asciiLowercased(key), value};
}

// "host" IN (the hosts listed for the value), one parameter each: exact, as they were matched
// with the same LIKE.
std::string hostInCondition(const std::vector<std::string>& hosts, std::vector<SqlValue>& parameters) {
    std::string condition = R"("host" IN ()";
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        condition += i == 0 ? "?" : ", ?";
        parameters.emplace_back(hosts[i]);
    }
    return condition + ")";
}

SqlQuery filterQuery(std::string_view columns, std::string_view text, bool includeBody,
                     bool sortNewest, int limit, TextIndexPlan plan, int offset,
                     const HostMatches& hosts) {
    std::vector<std::string> conditions;
    std::vector<SqlValue> parameters;
    // Words without a colon beside the terms are free text, matched as one phrase.
    std::string freeText;
    for (const auto rawTerm : splitAtSpaces(text)) {
        if (rawTerm.find(':') == std::string_view::npos) {
            if (!freeText.empty()) freeText += ' ';
            freeText += rawTerm;
            continue;
        }
        const auto term = parseTerm(rawTerm);
        if (!term) continue;
        const auto listedHosts = term->key == "host" ? hosts.find(term->value) : hosts.end();
        if (listedHosts != hosts.end()) {
            conditions.push_back(hostInCondition(listedHosts->second, parameters));
        } else if (term->key == "host" || term->key == "method" || term->key == "path") {
            // The index has no columns of its own (detail=none): any column's match is a
            // candidate, and the LIKE keeps those whose own column matches.
            conditions.push_back("(" + indexCandidates(term->value, false, plan, parameters) +
                                 likeCondition(term->key) + ")");
            parameters.emplace_back(likeContainsPattern(term->value));
        } else if (term->key == "process") {
            // The sending program's executable name (see ClientProcess).
            conditions.push_back(R"(json_extract("client_process", '$.name') LIKE ?)" + std::string(kLikeEscape));
            parameters.emplace_back(likeContainsPattern(term->value));
        } else if (term->key == "rule") {
            // Exchanges a rule changed: one of the names listed contains the value.
            conditions.push_back(R"(EXISTS (SELECT 1 FROM json_each("rules") WHERE "value" LIKE ?)" +
                                 std::string(kLikeEscape) + ")");
            parameters.emplace_back(likeContainsPattern(term->value));
        } else if (term->key == "status" && asciiLowercased(term->value) == "error") {
            // Exchanges that ended before their response did (failed upstream, abandoned).
            conditions.push_back(R"(coalesce("error", '') != '')");
        } else if (term->key == "status") {
            if (const auto status = parseDecimalInteger(term->value)) {
                conditions.push_back(R"("status_code" = ?)");
                parameters.emplace_back(*status);
            }
        }
    }
    if (!freeText.empty()) {
        conditions.push_back(freeTextCondition(freeText, includeBody, plan, parameters));
    }
    SqlQuery query{selectFromTransactions(columns), std::move(parameters)};
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        query.sql += i == 0 ? " WHERE " : " AND ";
        query.sql += conditions[i];
    }
    appendOrderAndLimit(query, sortNewest, limit, plan, offset);
    return query;
}

void bindAll(SqliteStatement& statement, const std::vector<SqlValue>& parameters) {
    int index = 1;
    for (const auto& parameter : parameters) {
        std::visit([&](const auto& value) { statement.bind(index, value); }, parameter);
        ++index;
    }
}

}  // namespace

std::string likeContainsPattern(std::string_view text) {
    std::string pattern = "%";
    pattern.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
    // from_chars takes a leading '-' but not '+'.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

SqlQuery buildSearchQuery(std::string_view query, bool includeBody, bool sortNewest, int limit,
                          std::string_view columns, TextIndexPlan plan, int offset,
                          const HostMatches& hosts) {
    if (query.empty()) return recentQuery(columns, sortNewest, limit, offset);
    if (query.find(':') != std::string_view::npos) {
        return filterQuery(columns, query, includeBody, sortNewest, limit, plan, offset, hosts);
    }
    return freeTextQuery(columns, query, includeBody, sortNewest, limit, plan, offset);
}

HostMatches findHostMatches(SqliteConnection& db, std::string_view query) {
    HostMatches matches;
    if (query.find(':') == std::string_view::npos) return matches;
    // Each step seeks the next distinct host in the host index. A file of more distinct hosts
    // than this, or a value matching more than kMostHosts, is left to the text index.
    constexpr std::int64_t kMostSteps = 5000;
    constexpr std::int64_t kMostHosts = 32;
    for (const auto rawTerm : splitAtSpaces(query)) {
        const auto term = parseTerm(rawTerm);
        if (!term || term->key != "host" || matches.contains(term->value)) continue;
        auto statement = db.prepare(
            R"(WITH RECURSIVE "hosts"("host", "step") AS ()"
            R"(SELECT min("host"), 1 FROM "transactions" )"
            R"(UNION ALL SELECT (SELECT min("host") FROM "transactions" WHERE "host" > "hosts"."host"), )"
            R"("step" + 1 FROM "hosts" WHERE "hosts"."host" IS NOT NULL AND "step" <= ?) )"
            R"(SELECT "host", "step" FROM "hosts" WHERE "host" IS NULL OR "step" > ? OR )"
            R"("host" LIKE ?)" + std::string(kLikeEscape) + " LIMIT ?");
        statement.bind(1, kMostSteps);
        statement.bind(2, kMostSteps);
        statement.bind(3, likeContainsPattern(term->value));
        statement.bind(4, kMostHosts + 2);
        std::vector<std::string> found;
        bool complete = false;
        while (statement.step()) {
            // The last row is the end of the hosts (NULL), or the step limit.
            if (statement.isNull(0)) {
                complete = true;
                break;
            }
            if (statement.columnInt64(1) > kMostSteps) break;
            found.push_back(statement.columnText(0));
        }
        if (complete && static_cast<std::int64_t>(found.size()) <= kMostHosts) {
            matches.emplace(std::string(term->value), std::move(found));
        }
    }
    return matches;
}

std::vector<SqlQuery> buildCandidateSets(std::string_view query, bool includeBody,
                                         const HostMatches& hosts) {
    std::vector<SqlQuery> sets;
    auto add = [&](std::string_view text, bool bodies) {
        if (auto set = candidateSet(text, bodies)) sets.push_back(std::move(*set));
    };
    if (query.find(':') == std::string_view::npos) {
        if (!query.empty()) add(query, includeBody);
        return sets;
    }
    std::string freeText;
    for (const auto rawTerm : splitAtSpaces(query)) {
        if (rawTerm.find(':') == std::string_view::npos) {
            if (!freeText.empty()) freeText += ' ';
            freeText += rawTerm;
            continue;
        }
        const auto term = parseTerm(rawTerm);
        if (term && term->key == "host" && hosts.contains(term->value)) continue;
        if (term && (term->key == "host" || term->key == "method" || term->key == "path")) {
            add(term->value, false);
        }
    }
    if (!freeText.empty()) add(freeText, includeBody);
    return sets;
}

TextIndexPlan chooseTextIndexPlan(SqliteConnection& db, std::string_view query, bool includeBody,
                                  int limit, const HostMatches& hosts) {
    if (query.empty() || !searchIndexComplete(db)) return TextIndexPlan::none;
    const auto sets = buildCandidateSets(query, includeBody, hosts);
    if (sets.empty()) return TextIndexPlan::none;
    if (limit < 0) return TextIndexPlan::readCandidates;
    // Reading a candidate costs a row; walking the newest rows costs an index entry per row
    // passed, until `limit` match, plus collecting the candidates once. Few candidates (a rare
    // word) are cheaper to read, more (a host among a hundred) are found sooner by walking, and
    // a text in most rows ("items") is found soonest by reading the newest rows without the
    // index: collecting a million candidates costs more than the rows it would spare.
    const std::int64_t few = 2 * static_cast<std::int64_t>(limit) + 1;
    const std::int64_t many = std::max<std::int64_t>(few, kManyCandidates);
    std::int64_t fewest = many;
    for (const SqlQuery& set : sets) {
        auto count = db.prepare("SELECT count(*) FROM (" + set.sql + " LIMIT ?)");
        bindAll(count, set.parameters);
        count.bind(static_cast<int>(set.parameters.size()) + 1, many);
        if (count.step()) fewest = std::min(fewest, count.columnInt64(0));
    }
    if (fewest < few) return TextIndexPlan::readCandidates;
    return fewest < many ? TextIndexPlan::walkNewest : TextIndexPlan::none;
}

namespace {

// Rows stored before the record dropped the proxy's credentials may still hold them: they are
// never shown, exported or sent again.
Transaction readStoredTransaction(const SqliteStatement& row) {
    return redactedRecord(rowToTransaction(row));
}

TrafficListRow readStoredListRow(const SqliteStatement& row) {
    TrafficListRow listRow = rowToTrafficListRow(row);
    listRow.url = urlWithoutUserInfo(listRow.url);
    return listRow;
}

// The plan is chosen for every row up to the end of the page: passing over `offset` rows costs
// as much as reading them.
template <typename Row, typename ReadRow>
SearchRows<Row> runSearch(SqliteConnection& db, std::string_view columns, ReadRow readRow,
                          std::string_view query, bool includeBody, bool sortNewest, int limit,
                          int offset = 0) {
    const HostMatches hosts = findHostMatches(db, query);
    const int through = limit < 0 ? limit : limit + offset;
    const SqlQuery sqlQuery =
        buildSearchQuery(query, includeBody, sortNewest, limit, columns,
                         chooseTextIndexPlan(db, query, includeBody, through, hosts), offset, hosts);
    SqliteStatement statement = db.prepare(sqlQuery.sql);
    bindAll(statement, sqlQuery.parameters);
    SearchRows<Row> found;
    while (statement.step()) {
        try {
            found.rows.push_back(readRow(statement));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            // Reading a row's columns never fails in SQLite: the row's own text is what is bad.
            ++found.skipped;
        }
    }
    return found;
}

}  // namespace

SearchRows<Transaction> searchTransactions(SqliteConnection& db, std::string_view query,
                                           bool includeBody, bool sortNewest, int limit) {
    return runSearch<Transaction>(db, kTransactionColumns, readStoredTransaction, query,
                                  includeBody, sortNewest, limit);
}

SearchRows<TrafficListRow> searchTrafficListRows(SqliteConnection& db, std::string_view query,
                                                 bool includeBody, bool sortNewest, int limit,
                                                 int offset) {
    return runSearch<TrafficListRow>(db, kTrafficListColumns, readStoredListRow, query,
                                     includeBody, sortNewest, limit, offset);
}

std::optional<std::int64_t> countMatches(SqliteConnection& db, std::string_view query,
                                         bool includeBody) {
    if (query.empty()) {
        // SQLite counts the entries of the smallest index, not the wide rows.
        auto count = db.prepare(R"(SELECT count(*) FROM "transactions")");
        count.step();
        return count.columnInt64(0);
    }
    if (query.find(':') == std::string_view::npos) return std::nullopt;
    bool listedHost = false;
    const HostMatches hosts = findHostMatches(db, query);
    for (const auto rawTerm : splitAtSpaces(query)) {
        const auto term = parseTerm(rawTerm);
        if (!term) {
            // Free text (a word without a colon) is read from the rows.
            if (rawTerm.find(':') == std::string_view::npos) return std::nullopt;
            continue;
        }
        if (term->key == "process") return std::nullopt;  // not in the host index
        if (term->key != "host") continue;
        if (!hosts.contains(term->value)) return std::nullopt;
        listedHost = true;
    }
    if (!listedHost) return std::nullopt;
    const SqlQuery selected = buildSearchQuery(query, includeBody, true, -1, R"("host")",
                                               TextIndexPlan::none, 0, hosts);
    auto count = db.prepare("SELECT count(*) FROM (" + selected.sql + ")");
    bindAll(count, selected.parameters);
    count.step();
    return count.columnInt64(0);
}

std::vector<std::string> searchTransactionIds(SqliteConnection& db, std::string_view query,
                                              bool includeBody, bool sortNewest, int limit) {
    return runSearch<std::string>(
        db, R"("id")", [](const SqliteStatement& row) { return row.columnText(0); }, query,
        includeBody, sortNewest, limit)
        .rows;
}

std::optional<Transaction> findTransaction(SqliteConnection& db, const Uuid& id) {
    SqliteStatement statement =
        db.prepare("SELECT " + std::string(kTransactionColumns) + R"( FROM "transactions" WHERE "id" = ?)");
    statement.bind(1, id.toString());
    if (!statement.step()) return std::nullopt;
    return readStoredTransaction(statement);
}

}  // namespace morvalen
