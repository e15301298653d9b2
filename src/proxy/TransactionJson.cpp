#include "proxy/TransactionJson.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>

namespace morvalen {

namespace {

using Json = nlohmann::ordered_json;

Json encodeHeaders(const HeaderMap& headers) {
    Json object = Json::object();
    for (const auto& [name, value] : headers) object[name] = value;
    return object;
}

const Json* member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> requiredString(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<HeaderMap> requiredHeaders(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_object()) return std::nullopt;
    HeaderMap headers;
    for (const auto& [headerName, headerValue] : value->items()) {
        if (!headerValue.is_string()) return std::nullopt;
        headers.emplace(headerName, headerValue.get<std::string>());
    }
    return headers;
}

// Absent and null both mean "no response status"; anything present must be an int.
bool readStatusCode(const Json& object, std::optional<int>& statusCode) {
    statusCode.reset();
    const auto* value = member(object, "statusCode");
    if (value == nullptr || value->is_null()) return true;
    if (value->is_number_unsigned()) {
        const auto code = value->get<std::uint64_t>();
        if (code > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
        statusCode = static_cast<int>(code);
        return true;
    }
    if (value->is_number_integer()) {
        const auto code = value->get<std::int64_t>();
        if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max()) {
            return false;
        }
        statusCode = static_cast<int>(code);
        return true;
    }
    return false;
}

// Absent and null mean the record predates detection; a present value must be a known one.
std::optional<ProtocolType> optionalProtocolType(const Json& object) {
    const auto* value = member(object, "protocolType");
    if (value == nullptr || value->is_null()) return ProtocolType::unknown;
    if (!value->is_string()) return std::nullopt;
    return protocolTypeFromRaw(value->get_ref<const std::string&>());
}

std::optional<Transaction> decodeFields(const Json& json, const DateDecoder& decodeDate) {
    if (!json.is_object()) return std::nullopt;
    Transaction::Fields fields;

    const auto* timestamp = member(json, "timestamp");
    if (timestamp == nullptr) return std::nullopt;
    const auto decodedTimestamp = decodeDate(*timestamp);
    if (!decodedTimestamp) return std::nullopt;
    fields.timestamp = *decodedTimestamp;

    auto method = requiredString(json, "method");
    auto url = requiredString(json, "url");
    auto host = requiredString(json, "host");
    auto path = requiredString(json, "path");
    auto requestBody = requiredString(json, "requestBody");
    auto responseBody = requiredString(json, "responseBody");
    if (!method || !url || !host || !path || !requestBody || !responseBody) return std::nullopt;

    auto requestHeaders = requiredHeaders(json, "requestHeaders");
    auto responseHeaders = requiredHeaders(json, "responseHeaders");
    if (!requestHeaders || !responseHeaders) return std::nullopt;

    const auto* duration = member(json, "duration");
    if (duration == nullptr || !duration->is_number()) return std::nullopt;

    const auto protocolType = optionalProtocolType(json);
    if (!protocolType || !readStatusCode(json, fields.statusCode)) return std::nullopt;

    fields.method = std::move(*method);
    fields.url = std::move(*url);
    fields.host = std::move(*host);
    fields.path = std::move(*path);
    fields.duration = duration->get<double>();
    fields.requestHeaders = std::move(*requestHeaders);
    fields.responseHeaders = std::move(*responseHeaders);
    fields.requestBody = std::move(*requestBody);
    fields.responseBody = std::move(*responseBody);
    fields.protocolType = *protocolType;
    return Transaction(std::move(fields));
}

}  // namespace

Json encodeTransaction(const Transaction& t, const DateEncoder& encodeDate) {
    Json json = Json::object();
    json["timestamp"] = encodeDate(t.timestamp());
    json["method"] = t.method();
    json["url"] = t.url();
    json["host"] = t.host();
    json["path"] = t.path();
    if (t.statusCode()) json["statusCode"] = *t.statusCode();
    json["duration"] = t.duration();
    json["requestHeaders"] = encodeHeaders(t.requestHeaders());
    json["responseHeaders"] = encodeHeaders(t.responseHeaders());
    json["requestBody"] = t.requestBody();
    json["responseBody"] = t.responseBody();
    json["protocolType"] = std::string(rawValue(t.protocolType()));
    return json;
}

std::optional<Transaction> decodeTransaction(const Json& json, const DateDecoder& decodeDate) {
    // The date decoder is the caller's and may throw; a record it cannot read is simply not
    // decodable, which the caller already handles.
    try {
        return decodeFields(json, decodeDate);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace morvalen
