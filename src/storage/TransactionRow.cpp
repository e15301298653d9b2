/*
 * Converts exchanges between Transaction objects and database rows. bindTransaction fills the
 * parameters of the insert statement; rowToTransaction and rowToTrafficListRow read a selected row
 * back by a shared column order, the second without headers or bodies. Header fields and rule
 * names are stored as JSON text. On reading, a bad id, timestamp, status code or header list
 * throws, while a client process or rule list that cannot be read is left out and the row
 * survives.
 */
#include "storage/TransactionRow.h"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

using Json = nlohmann::json;

// Positions in the SELECT list, from 0: a query whose rows are read here must name its columns in
// this order. The parameter numbers in bindTransaction are a separate order starting at 1; the
// error is 8 here and 19 there. rowToTrafficListRow reads nothing after rulesColumn.
enum Column : int {
    idColumn,
    timestampColumn,
    methodColumn,
    urlColumn,
    hostColumn,
    pathColumn,
    statusCodeColumn,
    durationColumn,
    errorColumn,
    inProgressColumn,
    clientProcessColumn,
    pinnedColumn,
    rulesColumn,
    requestHeadersColumn,
    responseHeadersColumn,
    requestBodyColumn,
    responseBodyColumn,
    protocolTypeColumn,
    requestBodyCutColumn,
    responseBodyCutColumn,
    responseBodyEncodingColumn,
    requestBodySizeColumn,
    responseBodySizeColumn,
    webSocketColumn,
    httpVersionColumn,
    responseTrailersColumn,
};

// "text/html" becomes "text\/html", which a JSON parser reads back as the same text.
std::string escapeForwardSlashes(const std::string& json) {
    // A '/' can only occur inside a JSON string, where "\/" is an equivalent escape.
    std::string escaped;
    escaped.reserve(json.size());
    for (const char c : json) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Puts the column's name before the reason, as in "request_headers: not valid JSON". A NULL column
// reads as empty text, which is not JSON either, so a column that may be NULL has to be checked
// before the call.
http::HttpHeaders readHeaders(const SqliteStatement& row, int column, const char* name) {
    try {
        return decodeHeaderFields(row.columnText(column));
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string(name) + ": " + error.what());
    }
}

std::optional<int> readStatusCode(const SqliteStatement& row) {
    if (row.isNull(statusCodeColumn)) return std::nullopt;
    const auto code = row.columnInt64(statusCodeColumn);
    // SQLite integers have 64 bits. Without the check a stored 4294967496 would typically be cut
    // down to a believable 200.
    if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max()) {
        throw std::runtime_error("status_code out of range: " + std::to_string(code));
    }
    return static_cast<int>(code);
}

}  // namespace

std::string encodeRuleNames(const std::vector<std::string>& names) {
    // Compact output with non-ASCII text left as it is. The replace handler puts U+FFFD for
    // invalid UTF-8, where the default handler would throw.
    return escapeForwardSlashes(Json(names).dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A list of pairs keeps repeated fields apart, which an object with one member per name could not:
// two cookies give [["Set-Cookie","a=1"],["Set-Cookie","b=2"]]. If encoding fails, an empty list
// is stored, so the exchange itself can still be saved.
std::string encodeHeaderFields(const http::HttpHeaders& headers) {
    try {
        Json list = Json::array();
        for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
        return escapeForwardSlashes(list.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception&) {
        return "[]";
    }
}

http::HttpHeaders decodeHeaderFields(std::string_view text) {
    // The last argument turns parse exceptions off; bad input comes back as a discarded value,
    // tested next.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) throw std::runtime_error("not valid JSON");
    http::HttpHeaders headers;
    if (json.is_object()) {
        // Earlier versions: one member per name, repeated fields joined with ", ".
        for (const auto& [name, value] : json.items()) {
            if (!value.is_string()) throw std::runtime_error("value of \"" + name + "\" is not text");
            headers.add(name, value.get<std::string>());
        }
        return headers;
    }
    if (!json.is_array()) throw std::runtime_error("not a JSON list of header fields");
    for (const auto& field : json) {
        // The order matters: the elements are looked at only once the field is known to be an
        // array of two, since indexing a const array past its end is undefined.
        if (!field.is_array() || field.size() != 2 || !field[0].is_string() ||
            !field[1].is_string()) {
            throw std::runtime_error("a header field is not a [name, value] pair of text");
        }
        headers.add(field[0].get<std::string>(), field[1].get<std::string>());
    }
    return headers;
}

namespace {

// Valid UTF-8 is stored as TEXT and anything else as a BLOB, with the bytes unchanged; columnBytes
// reads both back. Neither call copies, so the body must outlive the execution.
void bindBody(SqliteStatement& insert, int index, const std::string& body) {
    if (isValidUtf8(body)) {
        insert.bindView(index, body);
    } else {
        insert.bindBlobView(index, body);
    }
}

// SQLite integers are signed, so a size above 2^63 - 1 is stored as NULL and reads back as absent,
// not as a negative number.
void bindSize(SqliteStatement& insert, int index, std::optional<std::uint64_t> size) {
    if (size && *size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        insert.bind(index, static_cast<std::int64_t>(*size));
    } else {
        insert.bindNull(index);
    }
}

// NULL and negative values both mean no size; a stored 0 stays a real size of 0.
std::optional<std::uint64_t> readSize(const SqliteStatement& row, int column) {
    if (row.isNull(column)) return std::nullopt;
    const auto size = row.columnInt64(column);
    if (size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

}  // namespace

// The numbers must match the parameters of the insert statement the caller prepared. Long-lived
// text is bound as views into the transaction, which therefore has to stay alive and unchanged
// until the statement is reset. Strings built here, such as the id or the encoded headers, are
// temporaries and go through the copying bind.
void bindTransaction(SqliteStatement& insert, const Transaction& transaction) {
    insert.bind(1, transaction.id().toString());
    insert.bind(2, formatDatabaseDate(transaction.timestamp()));
    insert.bindView(3, transaction.method());
    insert.bindView(4, transaction.url());
    insert.bindView(5, transaction.host());
    insert.bindView(6, transaction.path());
    if (const auto status = transaction.statusCode()) {
        // The cast picks the overload: a plain int converts equally well to int64 and double, and
        // the call would be ambiguous.
        insert.bind(7, static_cast<std::int64_t>(*status));
    } else {
        insert.bindNull(7);
    }
    insert.bind(8, transaction.duration());
    insert.bind(9, encodeHeaderFields(transaction.requestHeaders()));
    insert.bind(10, encodeHeaderFields(transaction.responseHeaders()));
    bindBody(insert, 11, transaction.requestBody());
    bindBody(insert, 12, transaction.responseBody());
    insert.bind(13, rawValue(transaction.protocolType()));
    insert.bind(14, bodyCutName(transaction.requestBodyCut()));
    insert.bind(15, bodyCutName(transaction.responseBodyCut()));
    insert.bindView(16, transaction.responseBodyEncoding());
    bindSize(insert, 17, transaction.requestBodyWireSize());
    bindSize(insert, 18, transaction.responseBodyWireSize());
    if (transaction.failed()) {
        insert.bindView(19, transaction.error());
    } else {
        // Reads back as empty text, since columnText gives an empty string for NULL.
        insert.bindNull(19);
    }
    insert.bind(20, static_cast<std::int64_t>(transaction.inProgress() ? 1 : 0));
    if (const auto& webSocket = transaction.webSocket()) {
        insert.bind(21, encodeWebSocketSummary(*webSocket));
    } else {
        insert.bindNull(21);
    }
    if (const auto& client = transaction.clientProcess()) {
        insert.bind(22, encodeClientProcess(*client));
    } else {
        insert.bindNull(22);
    }
    if (transaction.httpVersion().empty()) {
        insert.bindNull(23);
    } else {
        insert.bindView(23, transaction.httpVersion());
    }
    if (transaction.responseTrailers().empty()) {
        // NULL instead of "[]"; rowToTransaction checks for it before decoding.
        insert.bindNull(24);
    } else {
        insert.bind(24, encodeHeaderFields(transaction.responseTrailers()));
    }
    if (transaction.rules().empty()) {
        insert.bindNull(25);
    } else {
        insert.bind(25, encodeRuleNames(transaction.rules()));
    }
}

namespace {

TimePoint readTimestamp(const SqliteStatement& row) {
    const std::string timestamp = row.columnText(timestampColumn);
    const auto parsed = parseDatabaseDate(timestamp);
    if (!parsed) throw std::runtime_error("invalid timestamp: " + timestamp);
    return *parsed;
}

// A value that does not read back leaves the exchange without it: it is not worth losing the row.
std::shared_ptr<const ClientProcess> readClientProcess(const SqliteStatement& row) {
    if (row.isNull(clientProcessColumn)) return nullptr;
    auto process = decodeClientProcess(row.columnText(clientProcessColumn));
    if (!process) return nullptr;
    return std::make_shared<const ClientProcess>(std::move(*process));
}

// A list that does not read back leaves the exchange without it, as a client process does.
std::vector<std::string> readRuleNames(const SqliteStatement& row) {
    std::vector<std::string> names;
    if (row.isNull(rulesColumn)) return names;
    // Bad JSON gives a discarded value, which is no array, so the one test below covers both
    // broken text and JSON of another shape. Entries that are not text are skipped: ["a", 3, "b"]
    // gives "a" and "b".
    const Json list = Json::parse(row.columnText(rulesColumn), nullptr, false);
    if (!list.is_array()) return names;
    for (const auto& name : list) {
        if (name.is_string()) names.push_back(name.get<std::string>());
    }
    return names;
}

// The stored id is kept, so a row is the same transaction in every search result.
Uuid readId(const SqliteStatement& row) {
    const std::string idText = row.columnText(idColumn);
    const auto id = Uuid::parse(idText);
    if (!id) throw std::runtime_error("invalid id: " + idText);
    return *id;
}

}  // namespace

// The statement must stand on a row, that is, its last step() returned true. The values are copied
// out, so the result stays valid after the next step.
Transaction rowToTransaction(const SqliteStatement& row) {
    Transaction::Fields fields;
    fields.requestHeaders = readHeaders(row, requestHeadersColumn, "request_headers");
    fields.responseHeaders = readHeaders(row, responseHeadersColumn, "response_headers");
    // A protocol name this build does not know becomes unknown instead of failing the row.
    fields.protocolType =
        protocolTypeFromRaw(row.columnText(protocolTypeColumn)).value_or(ProtocolType::unknown);
    fields.timestamp = readTimestamp(row);
    fields.method = row.columnText(methodColumn);
    fields.url = row.columnText(urlColumn);
    fields.host = row.columnText(hostColumn);
    fields.path = row.columnText(pathColumn);
    fields.statusCode = readStatusCode(row);
    fields.duration = row.columnDouble(durationColumn);
    // Read as bytes because bindBody may have stored either TEXT or a BLOB.
    fields.requestBody = row.columnBytes(requestBodyColumn);
    fields.responseBody = row.columnBytes(responseBodyColumn);
    fields.requestBodyCut = bodyCutFromName(row.columnText(requestBodyCutColumn));
    fields.responseBodyCut = bodyCutFromName(row.columnText(responseBodyCutColumn));
    fields.responseBodyEncoding = row.columnText(responseBodyEncodingColumn);
    fields.requestBodyWireSize = readSize(row, requestBodySizeColumn);
    fields.responseBodyWireSize = readSize(row, responseBodySizeColumn);
    fields.error = row.columnText(errorColumn);
    fields.inProgress = row.columnInt64(inProgressColumn) != 0;
    if (!row.isNull(webSocketColumn)) {
        fields.webSocket = decodeWebSocketSummary(row.columnText(webSocketColumn));
    }
    fields.httpVersion = row.columnText(httpVersionColumn);
    // Exchanges without trailers hold NULL here, which readHeaders would reject as invalid JSON.
    if (!row.isNull(responseTrailersColumn)) {
        fields.responseTrailers = readHeaders(row, responseTrailersColumn, "response_trailers");
    }
    fields.rules = readRuleNames(row);
    return Transaction(readId(row), std::move(fields), readClientProcess(row));
}

// Headers are not decoded here, so a row whose header text is broken can still be listed although
// rowToTransaction throws for it. A bad id, timestamp or status code throws in both.
TrafficListRow rowToTrafficListRow(const SqliteStatement& row) {
    TrafficListRow listRow;
    listRow.id = readId(row);
    listRow.timestamp = readTimestamp(row);
    listRow.method = row.columnText(methodColumn);
    listRow.url = row.columnText(urlColumn);
    listRow.host = row.columnText(hostColumn);
    listRow.path = row.columnText(pathColumn);
    listRow.statusCode = readStatusCode(row);
    listRow.duration = row.columnDouble(durationColumn);
    listRow.error = row.columnText(errorColumn);
    listRow.inProgress = row.columnInt64(inProgressColumn) != 0;
    listRow.client = readClientProcess(row);
    // Read for the list only; rowToTransaction does not carry the pinned mark over.
    listRow.pinned = row.columnInt64(pinnedColumn) != 0;
    listRow.rules = readRuleNames(row);
    return listRow;
}

}  // namespace morvalen
