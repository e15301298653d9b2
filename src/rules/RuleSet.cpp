#include "rules/RuleSet.h"

#include <type_traits>

#include "platform/AsciiCase.h"
#include "platform/DomainMatch.h"
#include "platform/Url.h"

namespace morvalen {

namespace {

RuleFileError problem(std::size_t index, std::string field, const std::string& reason) {
    RuleFileError error;
    error.message = "rules[" + std::to_string(index) + "]" + (field.empty() ? "" : "." + field) +
                    ": " + reason;
    error.index = index;
    error.field = std::move(field);
    return error;
}

// RFC 9110 token characters: what a field name is made of.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Fields the proxy sets from the body it sends: a rule changing them would break the framing.
bool isFramingField(std::string_view name) {
    return equalsIgnoringAsciiCase(name, "Content-Length") ||
           equalsIgnoringAsciiCase(name, "Transfer-Encoding");
}

bool fitsInField(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Why the action cannot act as written; nothing when it can.
std::optional<RuleFileError> checkAction(const Rule& rule, std::size_t index) {
    return std::visit(
        [&](const auto& action) -> std::optional<RuleFileError> {
            using Kind = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<Kind, MapLocalAction>) {
                if (action.file.empty()) return problem(index, "file", "a file to answer from is needed");
                if (action.status < 200 || action.status > 599) {
                    return problem(index, "status", "must be between 200 and 599");
                }
                for (const auto& field : action.headers) {
                    if (!isToken(field.name)) {
                        return problem(index, "headers", "\"" + field.name + "\" is not a header name");
                    }
                    if (!fitsInField(field.value)) {
                        return problem(index, "headers", "the value of " + field.name + " holds a line break");
                    }
                }
            } else if constexpr (std::is_same_v<Kind, MapRemoteAction>) {
                const auto url = Url::parse(action.to);
                if (!url || !url->hasHost() || (url->scheme != "http" && url->scheme != "https")) {
                    return problem(index, "to", "must be an absolute http:// or https:// URL");
                }
            } else if constexpr (std::is_same_v<Kind, SetHeaderAction>) {
                if (!isToken(action.name)) return problem(index, "name", "must be a header name");
                if (isFramingField(action.name)) return problem(index, "name", "is set by the proxy from the body");
                if (!fitsInField(action.value)) return problem(index, "value", "must not hold a line break");
            } else if constexpr (std::is_same_v<Kind, RemoveHeaderAction>) {
                if (!isToken(action.name)) return problem(index, "name", "must be a header name");
                if (isFramingField(action.name)) return problem(index, "name", "is set by the proxy from the body");
            } else if constexpr (std::is_same_v<Kind, ReplaceBodyAction>) {
                if (action.find.empty()) return problem(index, "find", "must not be empty");
            } else if constexpr (std::is_same_v<Kind, BlockAction>) {
                if (action.status < 200 || action.status > 599) {
                    return problem(index, "status", "must be between 200 and 599");
                }
            }
            return std::nullopt;
        },
        rule.action);
}

}  // namespace

RuleSubject::RuleSubject(std::string_view url, std::string_view host, std::string_view method)
    : url_(urlWithLowerCaseOrigin(url)), host_(asciiLowercased(host)), method_(method) {}

ActiveRule::ActiveRule(Rule rule, std::size_t index, std::shared_ptr<const Pcre2Regex> regex)
    : rule_(std::move(rule)),
      index_(index),
      label_(ruleLabel(rule_, index)),
      glob_(rule_.match.url),
      domain_(normalizedDomain(rule_.match.host)),
      regex_(std::move(regex)) {}

bool ActiveRule::matches(const RuleSubject& subject) const {
    if (!glob_.empty() && !glob_.matchesNormalized(subject.url())) return false;
    if (!domain_.empty() && !hostIsWithinDomain(subject.host(), domain_)) return false;
    if (!rule_.match.method.empty() && !equalsIgnoringAsciiCase(rule_.match.method, subject.method())) {
        return false;
    }
    return true;
}

std::variant<RuleSet, RuleFileError> RuleSet::make(std::vector<Rule> rules) {
    RuleSet set;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const Rule& rule = rules[index];
        if (!rule.match.host.empty() && normalizedDomain(rule.match.host).empty()) {
            return problem(index, "match.host", "must name a host");
        }
        if (auto error = checkAction(rule, index)) return *error;
        std::shared_ptr<const Pcre2Regex> regex;
        if (const auto* replace = std::get_if<ReplaceBodyAction>(&rule.action); replace && replace->regex) {
            try {
                regex = std::make_shared<const Pcre2Regex>(replace->find);
            } catch (const Pcre2CompileError& error) {
                return problem(index, "find", std::string("the pattern does not compile: ") + error.what());
            }
        }
        if (rule.enabled) set.active_.emplace_back(rule, index, std::move(regex));
    }
    set.rules_ = std::move(rules);
    return set;
}

std::vector<const ActiveRule*> RuleSet::matching(const RuleSubject& subject) const {
    std::vector<const ActiveRule*> found;
    for (const ActiveRule& rule : active_) {
        if (rule.matches(subject)) found.push_back(&rule);
    }
    return found;
}

}  // namespace morvalen
