#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Pcre2Regex.h"
#include "rules/Rule.h"
#include "rules/UrlGlob.h"

namespace morvalen {

// What rules are matched against: one exchange's URL, host and method, made comparable once.
class RuleSubject {
public:
    RuleSubject(std::string_view url, std::string_view host, std::string_view method);

    const std::string& url() const { return url_; }  // scheme and authority lower case
    const std::string& host() const { return host_; }  // lower case
    std::string_view method() const { return method_; }

private:
    std::string url_;
    std::string host_;
    std::string method_;
};

// A rule ready to be matched: its glob and domain prepared, its expression compiled.
class ActiveRule {
public:
    ActiveRule(Rule rule, std::size_t index, std::shared_ptr<const Pcre2Regex> regex);

    const Rule& rule() const { return rule_; }
    std::size_t index() const { return index_; }
    // What the record lists when this rule acts.
    const std::string& label() const { return label_; }
    const UrlGlob& urlGlob() const { return glob_; }
    // The compiled pattern of a replaceBody rule with regex set; null otherwise.
    const Pcre2Regex* regex() const { return regex_.get(); }
    bool matches(const RuleSubject& subject) const;

    template <typename Action>
    const Action* actionAs() const { return std::get_if<Action>(&rule_.action); }

private:
    Rule rule_;
    std::size_t index_;
    std::string label_;
    UrlGlob glob_;
    std::string domain_;
    std::shared_ptr<const Pcre2Regex> regex_;
};

// Why a list of rules cannot be put in force, naming the place in the file: a line and column
// for JSON that does not parse, the rule's index and field otherwise.
struct RuleFileError {
    std::string message;
    std::optional<std::size_t> index;  // the rule at fault, when one is
    std::string field;                 // its field at fault ("match.url", "find"), when one is
};

// An ordered list of rules, checked and prepared. Immutable once made: a running proxy holds
// one as a whole and swaps it for another on a reload.
class RuleSet {
public:
    RuleSet() = default;

    // Checks every rule (a header name that is a token, an http(s) URL to map to, a pattern that
    // compiles, a status in range...) and prepares them.
    static std::variant<RuleSet, RuleFileError> make(std::vector<Rule> rules);

    const std::vector<Rule>& rules() const { return rules_; }
    std::size_t enabledCount() const { return active_.size(); }
    bool hasEnabledRules() const { return !active_.empty(); }
    // The enabled rules that match, in file order.
    std::vector<const ActiveRule*> matching(const RuleSubject& subject) const;

private:
    std::vector<Rule> rules_;
    std::vector<ActiveRule> active_;  // the enabled ones
};

}  // namespace morvalen
