#include "storage/HARExporter.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/AsciiCase.h"
#include "storage/HARFields.h"
#include "storage/JsonSlashEscaping.h"

namespace morvalen {

namespace {

// nlohmann::json keeps object members in a std::map, so every object comes out sorted by name.
using Json = nlohmann::json;

constexpr const char* kHTTPVersion = "HTTP/1.1";

// Whole milliseconds are written without a fraction ("250", not "250.0").
Json number(double value) {
    constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53
    if (std::trunc(value) == value && std::fabs(value) <= kLargestExactInteger) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

std::vector<HARHeader> harHeaders(const HeaderMap& headers) {
    std::vector<HARHeader> list;
    list.reserve(headers.size());
    for (const auto& [name, value] : headers) list.push_back({name, value});
    return list;
}

Json toJson(const std::vector<HARNameValue>& pairs) {
    Json array = Json::array();
    for (const auto& pair : pairs) array.push_back({{"name", pair.name}, {"value", pair.value}});
    return array;
}

Json toJson(const HARRequest& request) {
    Json json = {{"method", request.method},           {"url", request.url},
                 {"httpVersion", request.httpVersion}, {"headers", toJson(request.headers)},
                 {"queryString", toJson(request.queryString)},
                 {"cookies", toJson(request.cookies)}, {"headersSize", request.headersSize},
                 {"bodySize", request.bodySize}};
    if (request.postData) {
        json["postData"] = {{"mimeType", request.postData->mimeType}, {"text", request.postData->text}};
    }
    return json;
}

Json toJson(const HARContent& content) {
    return {{"size", content.size}, {"mimeType", content.mimeType}, {"text", content.text}};
}

Json toJson(const HARResponse& response) {
    return {{"status", response.status},
            {"statusText", response.statusText},
            {"httpVersion", response.httpVersion},
            {"headers", toJson(response.headers)},
            {"cookies", toJson(response.cookies)},
            {"content", toJson(response.content)},
            {"redirectURL", response.redirectURL},
            {"headersSize", response.headersSize},
            {"bodySize", response.bodySize}};
}

Json toJson(const HARTimings& timings) {
    return {{"send", number(timings.send)},
            {"wait", number(timings.wait)},
            {"receive", number(timings.receive)}};
}

Json toJson(const HAREntry& entry) {
    return {{"startedDateTime", entry.startedDateTime},
            {"time", number(entry.time)},
            {"request", toJson(entry.request)},
            {"response", toJson(entry.response)},
            {"cache", Json::object()},
            {"timings", toJson(entry.timings)}};
}

Json toJson(const HAR& har) {
    Json entries = Json::array();
    for (const auto& entry : har.log.entries) entries.push_back(toJson(entry));
    return {{"log",
             {{"version", har.log.version},
              {"creator", {{"name", har.log.creator.name}, {"version", har.log.creator.version}}},
              {"entries", std::move(entries)}}}};
}

// The value of the first header with this name in any letter case; "" without one.
std::string firstValue(const HeaderMap& headers, std::string_view lowerCaseName) {
    for (const auto& [name, value] : headers) {
        if (asciiLowercased(name) == lowerCaseName) return value;
    }
    return {};
}

// JSON has no form for NaN or infinities; such a document is not written at all.
bool hasOnlyFiniteNumbers(const HAR& har) {
    for (const auto& entry : har.log.entries) {
        if (!std::isfinite(entry.time)) return false;
    }
    return true;
}

}  // namespace

HAREntry HARExporter::createEntry(const Transaction& transaction) {
    HAREntry entry;
    entry.startedDateTime = formatIso8601(transaction.timestamp());
    entry.time = transaction.duration() * 1000;

    entry.request.method = transaction.method();
    entry.request.url = transaction.url();
    entry.request.httpVersion = kHTTPVersion;
    entry.request.headers = harHeaders(transaction.requestHeaders());
    entry.request.queryString = harQueryString(transaction.url());
    entry.request.cookies = harRequestCookies(transaction.requestHeaders());
    entry.request.headersSize = -1;
    entry.request.bodySize = static_cast<std::int64_t>(transaction.requestBody().size());
    if (!transaction.requestBody().empty()) {
        const std::string type = firstValue(transaction.requestHeaders(), "content-type");
        entry.request.postData = HARPostData{type,
                                             transaction.requestBody()};
    }

    const auto& responseHeaders = transaction.responseHeaders();
    const auto contentType = responseHeaders.find("Content-Type");
    const auto responseBytes = static_cast<std::int64_t>(transaction.responseBody().size());
    entry.response.status = transaction.statusCode().value_or(0);
    entry.response.httpVersion = kHTTPVersion;
    entry.response.headers = harHeaders(responseHeaders);
    entry.response.cookies = harResponseCookies(responseHeaders);
    entry.response.content.size = responseBytes;
    entry.response.content.mimeType =
        contentType != responseHeaders.end() ? contentType->second : "text/plain";
    entry.response.content.text = transaction.responseBody();
    entry.response.headersSize = -1;
    entry.response.bodySize = responseBytes;

    entry.timings.send = 0;
    entry.timings.wait = entry.time;
    entry.timings.receive = 0;
    return entry;
}

std::optional<std::string> HARExporter::exportTransactions(
    const std::vector<Transaction>& transactions) {
    HAR har;
    har.log.version = "1.2";
    har.log.creator = {"Morvalen Proxy", "1.0"};
    har.log.entries.reserve(transactions.size());
    for (const auto& transaction : transactions) har.log.entries.push_back(createEntry(transaction));
    if (!hasOnlyFiniteNumbers(har)) return std::nullopt;

    // Bytes that are not UTF-8 (a header taken from the wire as it was) become U+FFFD rather
    // than failing the whole export.
    const auto text = toJson(har).dump(2, ' ', false, Json::error_handler_t::replace);
    return escapeSlashesInJsonStrings(text);
}

std::optional<std::string> HARExporter::exportTransaction(const Transaction& transaction) {
    return exportTransactions({transaction});
}

std::string proposedHARFileName(const Transaction& transaction) {
    std::string name = transaction.host() + "-" + transaction.method() + ".har";
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) c = '_';
    }
    return name;
}

}  // namespace morvalen
