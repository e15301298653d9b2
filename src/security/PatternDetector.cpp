/*
 * Finds secrets and personal data in two passes over the parts of a request. The keyword filter
 * looks at every part first and picks the rows of the pattern table worth running. Each picked
 * row's expression then runs over the parts one by one, and a match must get through the card,
 * Authorization, duplicate, skip-rule and entropy tests, in that order, before it becomes an
 * alert. The set of values already seen and the matcher's scratch space belong to one scan and are
 * handed down to each part, so calls share nothing that changes.
 */
#include "security/PatternDetector.h"

#include <algorithm>
#include <unordered_set>

#include "platform/Log.h"
#include "security/DigitChecks.h"
#include "security/Entropy.h"
#include "security/FindingExcerpt.h"
#include "security/SkipRules.h"
#include "security/UuidText.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"PatternDetector"};

constexpr std::size_t kDetailCharacters = 12;

// Entry i belongs to row i of the table, here and in bodyAndURLOnlyRows: scan uses the filter's
// answer at an index for the pattern at the same index.
std::vector<std::vector<std::string>> keywordsOf(const std::vector<SecretPattern>& patterns) {
    std::vector<std::vector<std::string>> keywords;
    for (const SecretPattern& pattern : patterns) keywords.push_back(pattern.keywords);
    return keywords;
}

std::vector<bool> bodyAndURLOnlyRows(const std::vector<SecretPattern>& patterns) {
    std::vector<bool> rows;
    for (const SecretPattern& pattern : patterns) rows.push_back(pattern.keywordsInBodyAndURLOnly);
    return rows;
}

// The type hangs on the row's name: one that contains "Email" gives piiLeak, so renaming a row can
// change the type of its alerts.
SecurityAlert makeAlert(const SecretPattern& pattern, std::string_view matched,
                        std::string_view shortened) {
    SecurityAlert alert;
    alert.type = pattern.name.find("Email") != std::string::npos ? ThreatType::piiLeak
                                                                 : ThreatType::credentialLeak;
    alert.severity = pattern.severity;
    alert.message = pattern.name + " detected in traffic";
    alert.details = "Matched pattern: " + std::string(shortened) + "...";
    alert.matchedValue = std::string(matched);
    alert.source = "Pattern Detection: " + pattern.name;
    return alert;
}

// The match must lie wholly inside one span; an overlap is not enough. Span offsets count from the
// start of the header part, so the answer means something only for a match found in that part.
bool liesInAny(std::span<const RequestScanText::Span> spans, const MatchRange& range) {
    return std::any_of(spans.begin(), spans.end(), [&range](const RequestScanText::Span& span) {
        return span.begin <= range.begin && range.end <= span.end;
    });
}

}  // namespace

// The filter is built from patterns_, which must therefore stay declared before keywordFilter_:
// members are initialized in declaration order.
PatternDetector::PatternDetector()
    : patterns_(buildSecretPatterns()),
      keywordFilter_(keywordsOf(patterns_), bodyAndURLOnlyRows(patterns_)) {}

void PatternDetector::log(const std::string& line) const { kLog.verbose(line); }

std::vector<SecurityAlert> PatternDetector::detectLeaks(std::string_view text) const {
    // Labelled as a text body so that no row is held back: body-only keywords count, personal-data
    // rows run, and there are no Authorization spans to exempt a token.
    const RequestScanText::Part whole{RequestScanText::Source::body, text};
    return scan(std::span(&whole, 1), true, {});
}

std::vector<SecurityAlert> PatternDetector::detectLeaks(const RequestScanText& request) const {
    return scan(request.parts(), request.bodyIsText(), request.authorizationValues());
}

std::vector<SecurityAlert> PatternDetector::scan(
    std::span<const RequestScanText::Part> parts, bool bodyIsText,
    std::span<const RequestScanText::Span> authorizationValues) const {
    using Source = RequestScanText::Source;
    std::vector<SecurityAlert> alerts;

    // Folding ASCII letters decides the pre-filter exactly as full Unicode lower-casing would:
    // every keyword is ASCII, and the expressions need the keyword's own letters to match anyway.
    std::vector<bool> toRun(patterns_.size(), false);
    for (const RequestScanText::Part& part : parts) {
        const std::vector<bool> found = keywordFilter_.patternsToRun(
            part.text, part.source == Source::headers ? 0 : std::string_view::npos);
        for (std::size_t index = 0; index < toRun.size(); ++index) {
            // A keyword in one part switches the row on for the others too: "card" in the URL is
            // enough for a card number in the body to be looked for.
            if (found[index]) toRun[index] = true;
        }
    }
    // Shared by the rows and parts of this scan, so a value that stands in both the raw body and
    // its decoded form gives one alert.
    std::unordered_set<std::string> seen;
    Pcre2MatchScratch scratch;

    for (std::size_t index = 0; index < patterns_.size(); ++index) {
        if (!toRun[index]) continue;
        const SecretPattern& pattern = patterns_[index];
        for (const RequestScanText::Part& part : parts) {
            if (pattern.personalData && part.source == Source::body && !bodyIsText) continue;
            scanPart(pattern, part, authorizationValues, seen, scratch, alerts);
        }
    }
    return alerts;
}

void PatternDetector::scanPart(const SecretPattern& pattern, const RequestScanText::Part& part,
                               std::span<const RequestScanText::Span> authorizationValues,
                               std::unordered_set<std::string>& seen, Pcre2MatchScratch& scratch,
                               std::vector<SecurityAlert>& alerts) const {
    const std::string_view text = part.text;
    if (text.empty()) return;
    const MatchResults matches = pattern.regex.findAll(text, scratch);
    // An error does not discard the part: the ranges that came back with it are still examined
    // below.
    if (matches.error) {
        log("[PatternDetector] Match error for " + pattern.name +
            ", matching stopped: " + *matches.error);
    }
    const bool inHeaders = part.source == RequestScanText::Source::headers;
    for (const MatchRange& range : matches.ranges) {
        const std::string_view matched = text.substr(range.begin, range.end - range.begin);

        if (pattern.name == secret_pattern_names::creditCardNumber) {
            // Separators are dropped before the check, so "4111-1111-1111-1111" is tested as
            // sixteen digits. Numbers rejected here or as part of a UUID are not recorded as seen,
            // so the same digits standing elsewhere get their own test.
            if (!isValidCreditCard(asciiDigits(matched))) continue;
            if (liesInsideUuid(text, range.begin, range.end)) {
                log("[PatternDetector] Skipping card number inside a UUID: " +
                    std::string(matched));
                continue;
            }
        }
        // Before the duplicate test, so that the same token elsewhere is still reported.
        if (pattern.usedAsIntendedInAuthorization && inHeaders &&
            liesInAny(authorizationValues, range)) {
            continue;
        }
        // Recorded before the skip and entropy tests: a dropped value is not looked at again.
        if (!seen.insert(pattern.name + ":" + std::string(matched)).second) continue;

        if (auto skipLine = skipLineForMatch(pattern.name, matched)) {
            log(*skipLine);
            continue;
        }

        // Split even for rows without an entropy test, because the shortened value in the alert's
        // details is cut from the same characters.
        const std::vector<std::string_view> characters = characterSplitter_.split(matched, scratch);
        if (pattern.minEntropy) {
            const double entropy = shannonEntropy(characters);
            // A value exactly at the minimum passes: 3.0 against 3.0 is kept.
            if (entropy < *pattern.minEntropy) {
                log("[PatternDetector] Skipping low entropy match for " + pattern.name + ": " +
                    shortestDecimalText(entropy) + " < " +
                    shortestDecimalText(*pattern.minEntropy));
                continue;
            }
        }
        SecurityAlert alert =
            makeAlert(pattern, matched, firstCharacters(matched, characters, kDetailCharacters));
        // The range counts from the start of this part, so the excerpt has to be taken from the
        // same part.
        alert.excerpt = findingExcerpt(part, range.begin, range.end);
        alerts.push_back(std::move(alert));
    }
}

}  // namespace morvalen
