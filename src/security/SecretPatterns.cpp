/*
 * Holds the table of secret expressions and turns it into compiled rows. The literal rows carry
 * only what differs by hand; buildSecretPatterns compiles each expression and derives the three
 * special-rule flags from the row's name. Table order is kept, and with it the order in which the
 * detector runs the rows and lists its alerts.
 */
#include "security/SecretPatterns.h"

#include <stdexcept>

namespace morvalen {

namespace {

// A table row before compilation. The views point at string literals, so they stay valid however
// long a row lives.
struct PatternSource {
    std::string_view name;
    std::string_view expression;
    // PCRE2 option bits for this row alone; 0 adds none.
    std::uint32_t extraOptions;
    AlertSeverity severity;
    std::optional<double> minEntropy;
    std::vector<std::string> keywords;
};

// Vendor prefixes are the published ones (as in the Gitleaks rule set). Raw strings keep every
// backslash as the engine reads it.
std::vector<PatternSource> patternSources() {
    using enum AlertSeverity;
    // A row runs only if one of its keywords occurs: sixteen digits in a request without "card",
    // "cc" or "pan" are not even tried. Rows with no minimum entropy describe texts whose form is
    // the evidence, such as an address or a key header. In the Social Security row \3 repeats the
    // first separator, so "123-45-6789" and "123456789" match but "123-45 6789" does not. Groups
    // added before it would shift that number.
    return {
        {"AWS Access Key", R"(\b((?:A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA)[A-Z2-7]{16})\b)", 0, critical,
         3.0, {"a3t", "akia", "asia", "abia", "acca"}},
        {"GitHub Personal Access Token", R"(ghp_[0-9a-zA-Z]{36})", 0, critical, 3.0, {"ghp_"}},
        {"GitHub OAuth Token", R"(gho_[0-9a-zA-Z]{36})", 0, critical, 3.0, {"gho_"}},
        {"Google API Key", R"(\b(AIza[\w-]{35}))", 0, critical, 4.0, {"aiza"}},
        {"SSH Private Key", R"(-----BEGIN[ A-Z0-9_-]{0,100}PRIVATE KEY(?i))", PCRE2_CASELESS,
         critical, std::nullopt, {"-----begin", "private key"}},
        {"Slack Token", R"(xoxb-[0-9]{10,13}-[0-9]{10,13}[a-zA-Z0-9-]*)", 0, critical, 3.0,
         {"xoxb"}},
        {"Stripe API Key", R"(\b((?:sk|rk)_(?:test|live|prod)_[a-zA-Z0-9]{10,99})\b)", 0,
         critical, 2.0, {"sk_live", "sk_test", "sk_prod", "rk_live"}},
        {"NPM Token", R"(\b(npm_[a-z0-9]{36})\b)", 0, critical, 2.0, {"npm_"}},
        {"PyPI Token", R"(pypi-AgEIcHlwaS5vcmc[\w-]{50,1000})", 0, critical, 3.0,
         {"pypi-ageichlwas5vcmc", "pypi-"}},
        {"Docker Hub Token", R"(dckr_pat_[0-9a-zA-Z_-]{20,})", 0, high, 2.5, {"dckr_pat"}},
        {"GitLab Token", R"(glpat-[0-9a-zA-Z\-_]{20,})", 0, critical, 2.5, {"glpat-"}},
        {"JWT Token",
         R"(\b(ey[a-zA-Z0-9]{17,}\.ey[a-zA-Z0-9\/\_-]{17,}\.[a-zA-Z0-9\/\_-]{10,}={0,2})\b)", 0,
         high, 3.0, {"ey"}},
        {"Bearer Token", R"((?:Bearer|(?:Api-)?Token)[ \t]([\w=~@.+/-]{8,}))", 0, high, 2.75,
         {"bearer", "token"}},
        {"Email Address", R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Z|a-z]{2,}\b)", 0, medium,
         std::nullopt, {"@"}},
        {"Credit Card Number", R"(\b\d{4}[\s-]?\d{4}[\s-]?\d{4}[\s-]?\d{4}\b)", 0, high,
         std::nullopt, {"card", "cc", "pan"}},
        {"Social Security Number",
         R"(\b(?!000|666|9\d{2})([0-8]\d{2}|7([0-6]\d|7[012]))([\s-]?)\d{2}\3\d{4}\b)", 0, high,
         std::nullopt, {"ssn", "social security"}},
    };
}

}  // namespace

std::vector<SecretPattern> buildSecretPatterns() {
    std::vector<SecretPattern> patterns;
    // The temporary table lives until the loop ends, which lets each row's keywords be moved out.
    for (PatternSource& source : patternSources()) {
        try {
            // Filled by position, so the values must follow the field order of SecretPattern. The
            // last three are keywordsInBodyAndURLOnly, usedAsIntendedInAuthorization and
            // personalData. A row renamed here without its constant in secret_pattern_names would
            // silently lose its flags.
            patterns.push_back(SecretPattern{
                std::string(source.name), Pcre2Regex(source.expression, source.extraOptions),
                source.severity, source.minEntropy, std::move(source.keywords),
                source.name == secret_pattern_names::creditCardNumber,
                source.name == secret_pattern_names::bearerToken ||
                    source.name == secret_pattern_names::jwtToken,
                source.name == secret_pattern_names::emailAddress ||
                    source.name == secret_pattern_names::creditCardNumber ||
                    source.name == secret_pattern_names::socialSecurityNumber});
        } catch (const Pcre2CompileError& error) {
            // The name is still readable here, since only the keywords were moved from the row.
            throw std::logic_error("PatternDetector: the expression of '" +
                                   std::string(source.name) +
                                   "' does not compile: " + error.what());
        }
    }
    return patterns;
}

}  // namespace morvalen
