/*
 * Turns recorded exchanges into a HAR 1.2 JSON document, written piece by piece to a sink. Each
 * exchange is first copied into a plain HAREntry, then the toJson overloads build its JSON tree,
 * which is printed, indented to its place and handed to the sink as text. The writer's begun and
 * entry-count state decides when the opening goes out and whether a comma is due, so entries must
 * all be added before finish. Exporting a list to a string runs the same writer with a sink that
 * appends to memory.
 */
#include "storage/HARExporter.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/AsciiCase.h"
#include "platform/Base64.h"
#include "platform/Utf8Text.h"
#include "proxy/GrpcContentType.h"
#include "storage/HARFields.h"
#include "storage/JsonSlashEscaping.h"

namespace morvalen {

namespace {

// nlohmann::json keeps object members in a std::map, so every object comes out sorted by name.
using Json = nlohmann::json;

// Stands in for an exchange whose recorded HTTP version is empty.
constexpr const char* kHTTPVersion = "HTTP/1.1";

// Whole milliseconds are written without a fraction ("250", not "250.0").
Json number(double value) {
    // Up to this magnitude a double holds integers exactly, and the bound also keeps the cast to
    // int64 defined. 250.0 becomes 250 and 12.5 stays a double; infinity passes the trunc test but
    // fails this one, and NaN fails the trunc test because it is not equal to itself.
    constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
    if (std::trunc(value) == value && std::fabs(value) <= kLargestExactInteger) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

// Copies one pair per header in iteration order, so repeated names such as Set-Cookie stay
// separate entries rather than being merged.
std::vector<HARHeader> harHeaders(const http::HttpHeaders& headers) {
    std::vector<HARHeader> list;
    list.reserve(headers.size());
    for (const auto& [name, value] : headers) list.push_back({name, value});
    return list;
}

Json toJson(const std::vector<HARNameValue>& pairs) {
    // Starts as an explicit array so that an empty list prints as [] and not as null.
    Json array = Json::array();
    for (const auto& pair : pairs) array.push_back({{"name", pair.name}, {"value", pair.value}});
    return array;
}

// Leaves the key out altogether for an empty value, so a reader sees no "encoding" or "comment"
// unless there is something to say.
void addOptional(Json& json, const char* name, const std::string& value) {
    if (!value.empty()) json[name] = value;
}

Json toJson(const HARRequest& request) {
    Json json = {{"method", request.method},           {"url", request.url},
                 {"httpVersion", request.httpVersion}, {"headers", toJson(request.headers)},
                 {"queryString", toJson(request.queryString)},
                 {"cookies", toJson(request.cookies)}, {"headersSize", request.headersSize},
                 {"bodySize", request.bodySize}};
    // The key is present only when the entry carries a body; createEntry leaves postData unset for
    // an empty one.
    if (request.postData) {
        Json postData = {{"mimeType", request.postData->mimeType}, {"text", request.postData->text}};
        addOptional(postData, "encoding", request.postData->encoding);
        addOptional(postData, "comment", request.postData->comment);
        json["postData"] = std::move(postData);
    }
    return json;
}

Json toJson(const HARContent& content) {
    Json json = {{"size", content.size}, {"mimeType", content.mimeType}, {"text", content.text}};
    addOptional(json, "encoding", content.encoding);
    addOptional(json, "comment", content.comment);
    return json;
}

Json toJson(const HARResponse& response) {
    Json json = {{"status", response.status},
                 {"statusText", response.statusText},
                 {"httpVersion", response.httpVersion},
                 {"headers", toJson(response.headers)},
                 {"cookies", toJson(response.cookies)},
                 {"content", toJson(response.content)},
                 {"redirectURL", response.redirectURL},
                 {"headersSize", response.headersSize},
                 {"bodySize", response.bodySize}};
    // HAR reserves names starting with an underscore for custom fields, so readers that do not
    // know them can skip them.
    addOptional(json, "_error", response.error);
    if (!response.trailers.empty()) json["_trailers"] = toJson(response.trailers);
    return json;
}

Json toJson(const HARTimings& timings) {
    return {{"send", number(timings.send)},
            {"wait", number(timings.wait)},
            {"receive", number(timings.receive)}};
}

Json toJson(const HAREntry& entry) {
    Json json = {{"startedDateTime", entry.startedDateTime},
                 {"time", number(entry.time)},
                 {"request", toJson(entry.request)},
                 {"response", toJson(entry.response)},
                 {"cache", Json::object()},
                 {"timings", toJson(entry.timings)}};
    // Tests whether the list is set, not whether it has items: a WebSocket exchange without
    // messages still gets an empty array, while other exchanges get no key.
    if (entry.webSocketMessages) {
        Json messages = Json::array();
        for (const HARWebSocketMessage& message : *entry.webSocketMessages) {
            messages.push_back({{"type", message.type},
                                {"time", number(message.time)},
                                {"opcode", message.opcode},
                                {"data", message.data}});
        }
        json["_webSocketMessages"] = std::move(messages);
    }
    // The encoded process is parsed back so that it nests as JSON instead of appearing as one
    // quoted string. The last argument turns off parse exceptions.
    if (entry.process) json["_process"] = Json::parse(encodeClientProcess(*entry.process), nullptr, false);
    if (!entry.rules.empty()) json["_rules"] = entry.rules;
    return json;
}

// The document around the entries: "log" holds "creator", "entries" and "version", in that
// (name) order, laid out as a whole-document dump would lay it out.
constexpr std::string_view kDocumentStart =
    "{\n  \"log\": {\n    \"creator\": {\n      \"name\": \"Morvalen Proxy\",\n"
    "      \"version\": \"1.0\"\n    },\n    \"entries\": [";
// Follows the "]," that finish writes, which is why it starts with a line break and not with a
// comma.
constexpr std::string_view kDocumentEnd = "\n    \"version\": \"1.2\"\n  }\n}";
constexpr int kEntryDepth = 3;  // document, log, entries

// One entry laid out at its depth in the document. Bytes that are not UTF-8 (a header taken
// from the wire as it was) become U+FFFD rather than failing the whole export.
std::string entryText(const HAREntry& entry) {
    const std::string dumped = toJson(entry).dump(2, ' ', false, Json::error_handler_t::replace);
    // Three levels of two spaces give six. The dump starts at column zero, so the first line and
    // each line after a break are pushed right by that much: "{" lands in column 6 and its members
    // in column 8.
    const std::string indent(2 * kEntryDepth, ' ');
    std::string text = indent;
    // Line breaks inside strings are escaped, so each one here is the printer's own.
    for (const char c : dumped) {
        text += c;
        if (c == '\n') text += indent;
    }
    // Works on the printed text because a backslash put into a value before the dump would itself
    // be escaped.
    return escapeSlashesInJsonStrings(text);
}

// A body as HAR carries it: text when it is UTF-8, else base64. gRPC bodies are always base64:
// their length prefixes and protobuf messages are bytes even where they happen to be UTF-8.
struct HARBody {
    std::string text;
    std::string encoding;
};

// The encoding stays empty for plain text, which later drops the key. A gRPC body is marked
// "base64" even when it is empty.
HARBody harBody(const std::string& bytes, bool grpc) {
    if (!grpc && isValidUtf8(bytes)) return {bytes, {}};
    return {encodeBase64(bytes), "base64"};
}

// Either side's type is enough, so both bodies are treated as gRPC even when only the request or
// only the response declares it.
bool isGrpcExchange(const Transaction& transaction) {
    const auto requestType = transaction.requestHeaders().first("Content-Type");
    const auto responseType = transaction.responseHeaders().first("Content-Type");
    return (requestType && isGrpcContentType(*requestType)) || (responseType && isGrpcContentType(*responseType));
}

// Falls back to the length of the recorded body when the wire count is unknown. The value is
// clamped to the int64 maximum before the cast, since a larger unsigned count would otherwise turn
// negative.
std::int64_t wireSize(std::optional<std::uint64_t> known, const std::string& recorded) {
    const std::uint64_t size = known.value_or(recorded.size());
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// Data messages only, as Chromium writes them; control frames are the exchange's own business.
std::vector<HARWebSocketMessage> harWebSocketMessages(const std::vector<WebSocketMessage>& messages) {
    std::vector<HARWebSocketMessage> written;
    for (const WebSocketMessage& message : messages) {
        if (message.isControl()) continue;
        HARWebSocketMessage entry;
        entry.type = std::string(webSocketDirectionName(message.direction));
        // Seconds with a fraction, unlike the entry's own time and timings, which are in
        // milliseconds.
        entry.time = std::chrono::duration<double>(message.time.time_since_epoch()).count();
        entry.opcode = message.opcode;
        entry.data = message.opcode == websocket_opcode::text && isValidUtf8(message.payload)
                         ? message.payload
                         : encodeBase64(message.payload);
        written.push_back(std::move(entry));
    }
    return written;
}

}  // namespace

HAREntry HARExporter::createEntry(const Transaction& transaction,
                                  const std::vector<WebSocketMessage>& messages) {
    HAREntry entry;
    if (transaction.webSocket()) entry.webSocketMessages = harWebSocketMessages(messages);
    entry.startedDateTime = formatIso8601(transaction.timestamp());
    // Seconds to milliseconds: a duration of 0.25 becomes 250.
    entry.time = transaction.duration() * 1000;
    if (const auto& client = transaction.clientProcess()) entry.process = *client;
    entry.rules = transaction.rules();

    const bool grpc = isGrpcExchange(transaction);
    entry.request.method = transaction.method();
    entry.request.url = transaction.url();
    entry.request.httpVersion = transaction.httpVersion().empty() ? kHTTPVersion : transaction.httpVersion();
    entry.request.headers = harHeaders(transaction.requestHeaders());
    entry.request.queryString = harQueryString(transaction.url());
    entry.request.cookies = harRequestCookies(transaction.requestHeaders());
    // In HAR, -1 means the size is not available.
    entry.request.headersSize = -1;
    entry.request.bodySize = wireSize(transaction.requestBodyWireSize(), transaction.requestBody());
    // Only the recorded body decides this. bodySize above may still be nonzero when a wire count
    // is known but no bytes were kept.
    if (!transaction.requestBody().empty()) {
        const auto type = transaction.requestHeaders().first("Content-Type");
        auto body = harBody(transaction.requestBody(), grpc);
        entry.request.postData = HARPostData{type ? std::string(*type) : std::string(),
                                             std::move(body.text), std::move(body.encoding),
                                             std::string(bodyCutNote(transaction.requestBodyCut()))};
    }

    const auto& responseHeaders = transaction.responseHeaders();
    const auto contentType = responseHeaders.first("Content-Type");
    // An exchange that ended early has no status of its own (as browsers export one), whatever
    // head arrived before; what failed is its "_error".
    entry.response.status = transaction.failed() ? 0 : transaction.statusCode().value_or(0);
    entry.response.error = transaction.error();
    entry.response.httpVersion = entry.request.httpVersion;
    entry.response.headers = harHeaders(responseHeaders);
    entry.response.trailers = harHeaders(transaction.responseTrailers());
    entry.response.cookies = harResponseCookies(responseHeaders);
    // The size of the body as recorded (decoded); bodySize counts the bytes on the wire.
    entry.response.content.size = static_cast<std::int64_t>(transaction.responseBody().size());
    // A response without a Content-Type is given "text/plain", whereas a request body without one
    // gets an empty mimeType.
    entry.response.content.mimeType = contentType ? std::string(*contentType) : "text/plain";
    auto responseBody = harBody(transaction.responseBody(), grpc);
    entry.response.content.text = std::move(responseBody.text);
    entry.response.content.encoding = std::move(responseBody.encoding);
    entry.response.content.comment = std::string(bodyCutNote(transaction.responseBodyCut()));
    entry.response.headersSize = -1;
    entry.response.bodySize =
        wireSize(transaction.responseBodyWireSize(), transaction.responseBody());

    // Only the total duration is known here, so all of it goes to wait and the three phases still
    // add up to the entry's time.
    entry.timings.send = 0;
    entry.timings.wait = entry.time;
    entry.timings.receive = 0;
    return entry;
}

// Sets the flag before writing, so the opening is attempted once even if the sink refuses it.
// Calling this first is optional, as add and finish do it when needed.
bool HARDocumentWriter::begin() {
    begun_ = true;
    return sink_(kDocumentStart);
}

// Returns false either when the sink refuses text or when the duration is not finite. In the
// second case nothing of the entry is written and the count is unchanged, so the comma logic still
// holds for a following entry.
bool HARDocumentWriter::add(const Transaction& transaction,
                            const std::vector<WebSocketMessage>& messages) {
    if (!begun_ && !begin()) return false;
    const HAREntry entry = HARExporter::createEntry(transaction, messages);
    // JSON has no form for NaN or infinities.
    if (!std::isfinite(entry.time)) return false;
    // The separator goes before the entry because the writer cannot know whether another will
    // follow. The first entry gets only a line break after "[".
    std::string text = entries_ == 0 ? "\n" : ",\n";
    text += entryText(entry);
    ++entries_;
    return sink_(text);
}

// Call once, after the last add; with no entries it still yields a complete document. The closing
// piece is skipped if the sink refuses the bracket.
bool HARDocumentWriter::finish() {
    if (!begun_ && !begin()) return false;
    // An empty list is written "[]", as a whole-document dump writes it.
    return sink_(entries_ == 0 ? std::string("],") : std::string("\n    ],")) && sink_(kDocumentEnd);
}

std::optional<std::string> HARExporter::exportTransactions(
    const std::vector<Transaction>& transactions) {
    std::string document;
    HARDocumentWriter writer([&document](std::string_view text) {
        document += text;
        return true;
    });
    for (const auto& transaction : transactions) {
        // This sink accepts everything, so only a non-finite duration leads here. One such
        // exchange discards the whole document rather than leaving a gap in it.
        if (!writer.add(transaction)) return std::nullopt;
    }
    writer.finish();
    return document;
}

std::optional<std::string> HARExporter::exportTransaction(const Transaction& transaction) {
    return exportTransactions({transaction});
}

std::string proposedHARFileName(const Transaction& transaction) {
    std::string name = transaction.host() + "-" + transaction.method() + ".har";
    for (char& c : name) {
        // Without the unsigned cast, bytes of 0x80 and above would be negative where char is
        // signed, pass the < 0x20 test and be replaced, spoiling UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) c = '_';
    }
    return name;
}

}  // namespace morvalen
