#include "storage/SecurityModelsJson.h"

#include <exception>
#include <string>
#include <utility>

namespace morvalen {

namespace {

using Json = nlohmann::ordered_json;

const Json* member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

const Json* presentMember(const Json& object, const char* name) {
    const auto* value = member(object, name);
    return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<std::string> requiredString(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> requiredBool(const Json& object, const char* name) {
    const auto* value = member(object, name);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<Uuid> requiredUuid(const Json& object, const char* name) {
    const auto text = requiredString(object, name);
    return text ? Uuid::parse(*text) : std::nullopt;
}

template <typename Enum>
std::optional<Enum> requiredEnum(const Json& object, const char* name,
                                 std::optional<Enum> (*fromRaw)(std::string_view)) {
    const auto text = requiredString(object, name);
    return text ? fromRaw(*text) : std::nullopt;
}

// Optional members: absent or null leave `out` empty; anything present must have the right kind.
bool optionalString(const Json& object, const char* name, std::optional<std::string>& out) {
    const auto* value = presentMember(object, name);
    if (value == nullptr) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

bool optionalUuid(const Json& object, const char* name, std::optional<Uuid>& out) {
    std::optional<std::string> text;
    if (!optionalString(object, name, text)) return false;
    if (!text) return true;
    out = Uuid::parse(*text);
    return out.has_value();
}

// {"pid": .., "name": .., ...} as encodeClientProcess writes it; absent or null leaves `out` empty.
bool optionalProcess(const Json& object, const char* name, std::optional<ClientProcess>& out) {
    const auto* value = presentMember(object, name);
    if (value == nullptr) return true;
    if (!value->is_object()) return false;
    out = decodeClientProcess(value->dump());
    return out.has_value();
}

// {"part": "Request Body", "text": "..."}; absent or null leaves `out` empty.
bool optionalExcerpt(const Json& object, const char* name, std::optional<AlertExcerpt>& out) {
    const auto* value = presentMember(object, name);
    if (value == nullptr) return true;
    if (!value->is_object()) return false;
    const auto part = requiredEnum(*value, "part", &excerptPartFromRaw);
    auto text = requiredString(*value, "text");
    if (!part || !text) return false;
    out = AlertExcerpt{*part, std::move(*text)};
    return true;
}

template <typename T>
void putIfPresent(Json& json, const char* name, const std::optional<T>& value) {
    if (value) json[name] = *value;
}

std::optional<SecurityAlert> decodeAlertFields(const Json& json, const DateDecoder& decodeDate) {
    if (!json.is_object()) return std::nullopt;
    const auto id = requiredUuid(json, "id");
    const auto* timestampMember = member(json, "timestamp");
    const auto type = requiredEnum(json, "type", &threatTypeFromRaw);
    const auto severity = requiredEnum(json, "severity", &alertSeverityFromRaw);
    auto message = requiredString(json, "message");
    auto details = requiredString(json, "details");
    const auto acknowledged = requiredBool(json, "acknowledged");
    const auto markedAsFalsePositive = requiredBool(json, "markedAsFalsePositive");
    if (!id || timestampMember == nullptr || !type || !severity || !message || !details ||
        !acknowledged || !markedAsFalsePositive) {
        return std::nullopt;
    }
    const auto timestamp = decodeDate(*timestampMember);
    if (!timestamp) return std::nullopt;

    SecurityAlert alert;
    alert.id = *id;
    alert.timestamp = *timestamp;
    alert.type = *type;
    alert.severity = *severity;
    alert.message = std::move(*message);
    alert.details = std::move(*details);
    alert.acknowledged = *acknowledged;
    alert.markedAsFalsePositive = *markedAsFalsePositive;
    const bool optionalsRead = optionalUuid(json, "transactionId", alert.transactionId) &&
                               optionalString(json, "url", alert.url) &&
                               optionalString(json, "matchedValue", alert.matchedValue) &&
                               optionalString(json, "source", alert.source) &&
                               optionalString(json, "method", alert.method) &&
                               optionalExcerpt(json, "excerpt", alert.excerpt) &&
                               optionalProcess(json, "process", alert.client);
    if (!optionalsRead) return std::nullopt;
    return alert;
}

}  // namespace

Json encodeSecurityAlert(const SecurityAlert& alert, const DateEncoder& encodeDate) {
    Json json = Json::object();
    json["id"] = alert.id.toString();
    json["timestamp"] = encodeDate(alert.timestamp);
    if (alert.transactionId) json["transactionId"] = alert.transactionId->toString();
    json["type"] = std::string(rawValue(alert.type));
    json["severity"] = std::string(rawValue(alert.severity));
    json["message"] = alert.message;
    json["details"] = alert.details;
    putIfPresent(json, "url", alert.url);
    putIfPresent(json, "matchedValue", alert.matchedValue);
    putIfPresent(json, "source", alert.source);
    putIfPresent(json, "method", alert.method);
    if (alert.excerpt) {
        json["excerpt"] = {{"part", std::string(rawValue(alert.excerpt->part))},
                           {"text", alert.excerpt->text}};
    }
    if (alert.client) json["process"] = Json::parse(encodeClientProcess(*alert.client));
    json["acknowledged"] = alert.acknowledged;
    json["markedAsFalsePositive"] = alert.markedAsFalsePositive;
    return json;
}

std::optional<SecurityAlert> decodeSecurityAlert(const Json& json, const DateDecoder& decodeDate) {
    // The date decoder is the caller's and may throw; that record is simply unreadable.
    try {
        return decodeAlertFields(json, decodeDate);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Json encodeFilterRule(const FilterRule& rule) {
    Json json = Json::object();
    json["id"] = rule.id.toString();
    json["pattern"] = rule.pattern;
    json["action"] = std::string(rawValue(rule.action));
    json["enabled"] = rule.enabled;
    json["category"] = std::string(rawValue(rule.category));
    return json;
}

std::optional<FilterRule> decodeFilterRule(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = requiredUuid(json, "id");
    auto pattern = requiredString(json, "pattern");
    const auto action = requiredEnum(json, "action", &securityActionFromRaw);
    const auto enabled = requiredBool(json, "enabled");
    const auto category = requiredEnum(json, "category", &threatTypeFromRaw);
    if (!id || !pattern || !action || !enabled || !category) return std::nullopt;
    FilterRule rule;
    rule.id = *id;
    rule.pattern = std::move(*pattern);
    rule.action = *action;
    rule.enabled = *enabled;
    rule.category = *category;
    return rule;
}

Json encodeWebhookConfig(const WebhookConfig& config) {
    Json json = Json::object();
    json["enabled"] = config.enabled;
    json["url"] = config.url;
    putIfPresent(json, "authToken", config.authToken);
    Json severities = Json::array();
    for (const auto severity : config.severityFilter) {
        severities.push_back(std::string(rawValue(severity)));
    }
    json["severityFilter"] = std::move(severities);
    return json;
}

std::optional<WebhookConfig> decodeWebhookConfig(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto enabled = requiredBool(json, "enabled");
    auto url = requiredString(json, "url");
    const auto* severities = member(json, "severityFilter");
    if (!enabled || !url || severities == nullptr || !severities->is_array()) return std::nullopt;
    WebhookConfig config;
    config.enabled = *enabled;
    config.url = std::move(*url);
    if (!optionalString(json, "authToken", config.authToken)) return std::nullopt;
    config.severityFilter.clear();
    for (const auto& item : *severities) {
        if (!item.is_string()) return std::nullopt;
        const auto severity = alertSeverityFromRaw(item.get_ref<const std::string&>());
        if (!severity) return std::nullopt;
        config.severityFilter.push_back(*severity);
    }
    return config;
}

}  // namespace morvalen
