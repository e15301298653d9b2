#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http/HttpTypes.h"

namespace morvalen {

// Which exchanges a rule acts on. Every key that is set must hold; a rule with no key matches
// every exchange.
struct RuleMatch {
    std::string url;     // glob over the whole URL: '*' is any run of characters
    std::string host;    // the host and its sub-domains
    std::string method;  // compared without regard to case

    bool operator==(const RuleMatch&) const = default;
};

// Which half of an exchange a header or body rule changes.
enum class RuleSide { request, response };

// Answers from a file; the origin is not contacted.
struct MapLocalAction {
    std::string file;
    int status = 200;
    http::HttpHeaders headers;  // as given; Content-Type guessed from the file name otherwise
    bool operator==(const MapLocalAction&) const = default;
};

// Sends the request to another server: scheme, host, port and the path prefix are replaced.
struct MapRemoteAction {
    std::string to;  // an absolute http or https URL
    bool operator==(const MapRemoteAction&) const = default;
};

struct SetHeaderAction {
    RuleSide side = RuleSide::request;
    std::string name;
    std::string value;
    bool operator==(const SetHeaderAction&) const = default;
};

struct RemoveHeaderAction {
    RuleSide side = RuleSide::request;
    std::string name;
    bool operator==(const RemoveHeaderAction&) const = default;
};

// Replaces every occurrence of `find` in a text body (a PCRE2 pattern when regex is set).
struct ReplaceBodyAction {
    RuleSide side = RuleSide::response;
    std::string find;
    std::string replace;
    bool regex = false;
    bool operator==(const ReplaceBodyAction&) const = default;
};

// Answers with the status and a short text, reaching nobody.
struct BlockAction {
    int status = 403;
    bool operator==(const BlockAction&) const = default;
};

// Latency before the response starts, and a bandwidth limit both ways (0: no limit).
struct ThrottleAction {
    std::uint32_t latencyMs = 0;
    std::uint32_t kbps = 0;  // kilobits per second
    bool operator==(const ThrottleAction&) const = default;
};

// A matching CONNECT tunnel is relayed as bytes, without decrypting it.
struct PassThroughAction {
    bool operator==(const PassThroughAction&) const = default;
};

using RuleAction = std::variant<MapLocalAction, MapRemoteAction, SetHeaderAction,
                                RemoveHeaderAction, ReplaceBodyAction, BlockAction,
                                ThrottleAction, PassThroughAction>;

// One rule as the user wrote it.
struct Rule {
    std::string name;  // optional
    bool enabled = true;
    RuleMatch match;
    RuleAction action;

    bool operator==(const Rule&) const = default;
};

// "mapLocal", "mapRemote", ... as the rules file spells them.
std::string_view actionName(const RuleAction& action);
std::string_view sideName(RuleSide side);

// What the record lists for a rule that acted: its name, or its action and place in the list
// ("setHeader #3") when it has none.
std::string ruleLabel(const Rule& rule, std::size_t index);

}  // namespace morvalen
