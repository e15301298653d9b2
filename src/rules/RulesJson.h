#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "rules/RuleSet.h"

namespace morvalen {

// The rules file: {"rules": [{"match": {...}, "action": "...", ...fields of the action}, ...]},
// with "enabled" (default true) and "name" (optional) on each rule. Fields a rule does not know
// are refused rather than ignored, so a misspelt one is not silently without effect.
std::variant<RuleSet, RuleFileError> parseRulesJson(std::string_view text);

// The same format back, two-space indented, fields in the order the file documents them; what
// parseRulesJson reads back as the same rules.
std::string rulesToJson(const std::vector<Rule>& rules);

}  // namespace morvalen
