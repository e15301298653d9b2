#include "rules/Rule.h"

#include <type_traits>

namespace morvalen {

std::string_view actionName(const RuleAction& action) {
    return std::visit(
        [](const auto& kind) -> std::string_view {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, MapLocalAction>) return "mapLocal";
            else if constexpr (std::is_same_v<Kind, MapRemoteAction>) return "mapRemote";
            else if constexpr (std::is_same_v<Kind, SetHeaderAction>) return "setHeader";
            else if constexpr (std::is_same_v<Kind, RemoveHeaderAction>) return "removeHeader";
            else if constexpr (std::is_same_v<Kind, ReplaceBodyAction>) return "replaceBody";
            else if constexpr (std::is_same_v<Kind, BlockAction>) return "block";
            else if constexpr (std::is_same_v<Kind, ThrottleAction>) return "throttle";
            else return "passThrough";
        },
        action);
}

std::string_view sideName(RuleSide side) {
    return side == RuleSide::request ? "request" : "response";
}

std::string ruleLabel(const Rule& rule, std::size_t index) {
    if (!rule.name.empty()) return rule.name;
    return std::string(actionName(rule.action)) + " #" + std::to_string(index + 1);
}

}  // namespace morvalen
