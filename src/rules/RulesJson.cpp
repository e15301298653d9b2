#include "rules/RulesJson.h"

#include <initializer_list>
#include <limits>

#include <nlohmann/json.hpp>

namespace morvalen {

namespace {

using Json = nlohmann::ordered_json;

// A member that does not fit: names the rule's index and the field.
struct FieldError {
    std::size_t index;
    std::string field;
    std::string reason;
};

class RuleReader {
public:
    RuleReader(const Json& object, std::size_t index) : object_(object), index_(index) {}

    void allowOnly(std::initializer_list<std::string_view> names) const {
        for (const auto& [key, value] : object_.items()) {
            bool known = false;
            for (std::string_view name : names) known = known || key == name;
            if (!known) throw FieldError{index_, key, "is not a field of this rule"};
        }
    }

    std::string text(const char* name, bool required, std::string fallback = {}) const {
        const auto found = object_.find(name);
        if (found == object_.end()) {
            if (required) throw FieldError{index_, name, "is missing"};
            return fallback;
        }
        if (!found->is_string()) throw FieldError{index_, name, "must be a string"};
        return found->get<std::string>();
    }

    bool flag(const char* name, bool fallback) const {
        const auto found = object_.find(name);
        if (found == object_.end()) return fallback;
        if (!found->is_boolean()) throw FieldError{index_, name, "must be true or false"};
        return found->get<bool>();
    }

    std::int64_t number(const char* name, std::int64_t fallback, std::int64_t low, std::int64_t high) const {
        const auto found = object_.find(name);
        if (found == object_.end()) return fallback;
        if (!found->is_number_integer()) throw FieldError{index_, name, "must be a whole number"};
        const auto value = found->get<std::int64_t>();
        if (value < low || value > high) {
            throw FieldError{index_, name,
                             "must be between " + std::to_string(low) + " and " + std::to_string(high)};
        }
        return value;
    }

    RuleSide side(RuleSide fallback) const {
        const std::string value = text("side", false, std::string(sideName(fallback)));
        if (value == "request") return RuleSide::request;
        if (value == "response") return RuleSide::response;
        throw FieldError{index_, "side", "must be \"request\" or \"response\""};
    }

    http::HttpHeaders headers() const {
        http::HttpHeaders headers;
        const auto found = object_.find("headers");
        if (found == object_.end()) return headers;
        if (!found->is_object()) throw FieldError{index_, "headers", "must be an object of names and values"};
        for (const auto& [name, value] : found->items()) {
            if (!value.is_string()) throw FieldError{index_, "headers." + name, "must be a string"};
            headers.add(name, value.get<std::string>());
        }
        return headers;
    }

private:
    const Json& object_;
    std::size_t index_;
};

RuleMatch readMatch(const Json& rule, std::size_t index) {
    const auto found = rule.find("match");
    if (found == rule.end()) throw FieldError{index, "match", "is missing (use {} to match everything)"};
    if (!found->is_object()) throw FieldError{index, "match", "must be an object"};
    RuleMatch match;
    for (const auto& [key, value] : found->items()) {
        std::string* target = key == "url" ? &match.url
                              : key == "host" ? &match.host
                              : key == "method" ? &match.method
                                                : nullptr;
        if (target == nullptr) throw FieldError{index, "match." + key, "is not a match key (url, host, method)"};
        if (!value.is_string()) throw FieldError{index, "match." + key, "must be a string"};
        *target = value.get<std::string>();
    }
    return match;
}

// In a header rule "name" is the header's, as the file documents it; with "header" given instead,
// "name" is the rule's own again.
const char* headerField(const Json& object) { return object.contains("header") ? "header" : "name"; }

std::string headerRuleName(const Json& object, const RuleReader& read) {
    return object.contains("header") ? read.text("name", false) : std::string();
}

Rule readRule(const Json& object, std::size_t index) {
    if (!object.is_object()) throw FieldError{index, "", "must be an object"};
    const RuleReader read(object, index);
    Rule rule;
    rule.name = read.text("name", false);  // a header rule's is settled below
    rule.enabled = read.flag("enabled", true);
    rule.match = readMatch(object, index);
    const std::string action = read.text("action", true);
    constexpr auto kMaxStatus = 999;
    constexpr std::int64_t kMaxUnsigned = std::numeric_limits<std::uint32_t>::max();
    if (action == "mapLocal") {
        read.allowOnly({"name", "enabled", "match", "action", "file", "status", "headers"});
        MapLocalAction local;
        local.file = read.text("file", true);
        local.status = static_cast<int>(read.number("status", 200, 0, kMaxStatus));
        local.headers = read.headers();
        rule.action = std::move(local);
    } else if (action == "mapRemote") {
        read.allowOnly({"name", "enabled", "match", "action", "to"});
        rule.action = MapRemoteAction{read.text("to", true)};
    } else if (action == "setHeader") {
        read.allowOnly({"name", "enabled", "match", "action", "side", "header", "value"});
        rule.name = headerRuleName(object, read);
        rule.action = SetHeaderAction{read.side(RuleSide::request), read.text(headerField(object), true),
                                      read.text("value", true)};
    } else if (action == "removeHeader") {
        read.allowOnly({"name", "enabled", "match", "action", "side", "header"});
        rule.name = headerRuleName(object, read);
        rule.action = RemoveHeaderAction{read.side(RuleSide::request), read.text(headerField(object), true)};
    } else if (action == "replaceBody") {
        read.allowOnly({"name", "enabled", "match", "action", "side", "find", "replace", "regex"});
        rule.action = ReplaceBodyAction{read.side(RuleSide::response), read.text("find", true),
                                        read.text("replace", false), read.flag("regex", false)};
    } else if (action == "block") {
        read.allowOnly({"name", "enabled", "match", "action", "status"});
        rule.action = BlockAction{static_cast<int>(read.number("status", 403, 0, kMaxStatus))};
    } else if (action == "throttle") {
        read.allowOnly({"name", "enabled", "match", "action", "latencyMs", "kbps"});
        rule.action = ThrottleAction{static_cast<std::uint32_t>(read.number("latencyMs", 0, 0, kMaxUnsigned)),
                                     static_cast<std::uint32_t>(read.number("kbps", 0, 0, kMaxUnsigned))};
    } else if (action == "passThrough") {
        read.allowOnly({"name", "enabled", "match", "action"});
        rule.action = PassThroughAction{};
    } else {
        throw FieldError{index, "action",
                         "\"" + action + "\" is not an action (mapLocal, mapRemote, setHeader, "
                         "removeHeader, replaceBody, block, throttle, passThrough)"};
    }
    return rule;
}

// "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without the tag.
std::string withoutExceptionTag(std::string message) {
    if (!message.empty() && message.front() == '[') {
        const auto close = message.find("] ");
        if (close != std::string::npos) message.erase(0, close + 2);
    }
    return message;
}

Json headersJson(const http::HttpHeaders& headers) {
    Json object = Json::object();
    for (const auto& field : headers) object[field.name] = field.value;
    return object;
}

Json ruleJson(const Rule& rule) {
    Json object = Json::object();
    if (!rule.name.empty()) object["name"] = rule.name;
    Json match = Json::object();
    if (!rule.match.url.empty()) match["url"] = rule.match.url;
    if (!rule.match.host.empty()) match["host"] = rule.match.host;
    if (!rule.match.method.empty()) match["method"] = rule.match.method;
    object["match"] = std::move(match);
    object["action"] = std::string(actionName(rule.action));
    std::visit(
        [&object, &rule](const auto& action) {
            using Kind = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Kind, MapLocalAction>) {
                object["file"] = action.file;
                object["status"] = action.status;
                if (!action.headers.empty()) object["headers"] = headersJson(action.headers);
            } else if constexpr (std::is_same_v<Kind, MapRemoteAction>) {
                object["to"] = action.to;
            } else if constexpr (std::is_same_v<Kind, SetHeaderAction>) {
                object["side"] = std::string(sideName(action.side));
                object[rule.name.empty() ? "name" : "header"] = action.name;
                object["value"] = action.value;
            } else if constexpr (std::is_same_v<Kind, RemoveHeaderAction>) {
                object["side"] = std::string(sideName(action.side));
                object[rule.name.empty() ? "name" : "header"] = action.name;
            } else if constexpr (std::is_same_v<Kind, ReplaceBodyAction>) {
                object["side"] = std::string(sideName(action.side));
                object["find"] = action.find;
                object["replace"] = action.replace;
                if (action.regex) object["regex"] = true;
            } else if constexpr (std::is_same_v<Kind, BlockAction>) {
                object["status"] = action.status;
            } else if constexpr (std::is_same_v<Kind, ThrottleAction>) {
                object["latencyMs"] = action.latencyMs;
                object["kbps"] = action.kbps;
            }
        },
        rule.action);
    if (!rule.enabled) object["enabled"] = false;
    return object;
}

}  // namespace

std::variant<RuleSet, RuleFileError> parseRulesJson(std::string_view text) {
    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error& error) {
        return RuleFileError{withoutExceptionTag(error.what()), std::nullopt, {}};
    }
    if (!document.is_object() || !document.contains("rules")) {
        return RuleFileError{"the file must be an object with a \"rules\" list", std::nullopt, {}};
    }
    for (const auto& [key, value] : document.items()) {
        if (key != "rules") return RuleFileError{"\"" + key + "\" is not a member of the rules file", std::nullopt, key};
    }
    const Json& list = document["rules"];
    if (!list.is_array()) return RuleFileError{"\"rules\" must be a list", std::nullopt, "rules"};
    std::vector<Rule> rules;
    rules.reserve(list.size());
    try {
        for (std::size_t index = 0; index < list.size(); ++index) rules.push_back(readRule(list[index], index));
    } catch (const FieldError& error) {
        RuleFileError result;
        result.message = "rules[" + std::to_string(error.index) + "]" +
                         (error.field.empty() ? "" : "." + error.field) + ": " + error.reason;
        result.index = error.index;
        result.field = error.field;
        return result;
    }
    return RuleSet::make(std::move(rules));
}

std::string rulesToJson(const std::vector<Rule>& rules) {
    Json list = Json::array();
    for (const Rule& rule : rules) list.push_back(ruleJson(rule));
    Json document = Json::object();
    document["rules"] = std::move(list);
    return document.dump(2) + "\n";
}

}  // namespace morvalen
