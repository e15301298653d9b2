#include "proxy/TransactionJson.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "platform/Base64.h"
#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

using Json = nlohmann::ordered_json;

// A list of [name, value] pairs in wire order.
Json encodeHeaders(const http::HttpHeaders& headers) {
    Json list = Json::array();
    for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
    return list;
}

// Text bodies stay readable in the file; others go as base64 in a member of their own.
void encodeBody(Json& json, const char* name, const char* base64Name, const std::string& body) {
    if (isValidUtf8(body)) {
        json[name] = body;
    } else {
        json[base64Name] = encodeBase64(body);
    }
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

// The list of pairs, or the object of name to value that earlier versions wrote.
std::optional<http::HttpHeaders> requiredHeaders(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr) return std::nullopt;
    http::HttpHeaders headers;
    if (value->is_object()) {
        for (const auto& [headerName, headerValue] : value->items()) {
            if (!headerValue.is_string()) return std::nullopt;
            headers.add(headerName, headerValue.get<std::string>());
        }
        return headers;
    }
    if (!value->is_array()) return std::nullopt;
    for (const auto& field : *value) {
        if (!field.is_array() || field.size() != 2 || !field[0].is_string() ||
            !field[1].is_string()) {
            return std::nullopt;
        }
        headers.add(field[0].get<std::string>(), field[1].get<std::string>());
    }
    return headers;
}

std::optional<std::string> requiredBody(const Json& object, const char* name,
                                        const char* base64Name) {
    if (auto text = requiredString(object, name)) return text;
    const auto* encoded = member(object, base64Name);
    if (encoded == nullptr || !encoded->is_string()) return std::nullopt;
    return decodeBase64(encoded->get_ref<const std::string&>());
}

std::optional<std::uint64_t> optionalSize(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::string optionalText(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return {};
    return value->get<std::string>();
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
    auto requestBody = requiredBody(json, "requestBody", "requestBodyBase64");
    auto responseBody = requiredBody(json, "responseBody", "responseBodyBase64");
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
    fields.requestBodyCut = bodyCutFromName(optionalText(json, "requestBodyCut"));
    fields.responseBodyCut = bodyCutFromName(optionalText(json, "responseBodyCut"));
    fields.responseBodyEncoding = optionalText(json, "responseBodyEncoding");
    fields.requestBodyWireSize = optionalSize(json, "requestBodySize");
    fields.responseBodyWireSize = optionalSize(json, "responseBodySize");
    fields.error = optionalText(json, "error");
    fields.httpVersion = optionalText(json, "httpVersion");
    if (auto trailers = requiredHeaders(json, "responseTrailers")) {
        fields.responseTrailers = std::move(*trailers);
    }
    if (const auto rules = json.find("rules"); rules != json.end() && rules->is_array()) {
        for (const auto& rule : *rules) {
            if (rule.is_string()) fields.rules.push_back(rule.get<std::string>());
        }
    }
    std::shared_ptr<const ClientProcess> client;
    if (const auto process = json.find("clientProcess"); process != json.end() && process->is_object()) {
        if (auto decoded = decodeClientProcess(process->dump())) {
            client = std::make_shared<const ClientProcess>(std::move(*decoded));
        }
    }
    return Transaction(Uuid::random(), std::move(fields), std::move(client));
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
    encodeBody(json, "requestBody", "requestBodyBase64", t.requestBody());
    encodeBody(json, "responseBody", "responseBodyBase64", t.responseBody());
    json["protocolType"] = std::string(rawValue(t.protocolType()));
    if (t.requestBodyCut() != BodyCut::none) json["requestBodyCut"] = bodyCutName(t.requestBodyCut());
    if (t.responseBodyCut() != BodyCut::none) {
        json["responseBodyCut"] = bodyCutName(t.responseBodyCut());
    }
    if (!t.responseBodyEncoding().empty()) json["responseBodyEncoding"] = t.responseBodyEncoding();
    if (const auto size = t.requestBodyWireSize()) json["requestBodySize"] = *size;
    if (const auto size = t.responseBodyWireSize()) json["responseBodySize"] = *size;
    if (t.failed()) json["error"] = t.error();
    if (!t.httpVersion().empty()) json["httpVersion"] = t.httpVersion();
    if (!t.responseTrailers().empty()) json["responseTrailers"] = encodeHeaders(t.responseTrailers());
    if (!t.rules().empty()) json["rules"] = t.rules();
    if (const auto& client = t.clientProcess()) {
        json["clientProcess"] = Json::parse(encodeClientProcess(*client), nullptr, false);
    }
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
