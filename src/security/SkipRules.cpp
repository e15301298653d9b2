/*
 * Picks the rules for a match by its pattern name and builds the log line whose presence tells the
 * caller to drop it. The rules test a lower-cased copy, so case does not matter, while the line
 * quotes the match as found. E-mail addresses and social-security numbers are settled inside their
 * own branches; other names go on to the placeholder test at the end.
 */
#include "security/SkipRules.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/AsciiCase.h"
#include "security/DigitChecks.h"
#include "security/MailHost.h"
#include "security/SecretPatterns.h"

namespace morvalen {

namespace {

namespace names = secret_pattern_names;

// RFC 2606 / RFC 6761 names and common stand-ins, in the order they are tried.
constexpr std::array<std::string_view, 11> kTestEmailDomains{
    "example.com", "example.org", "example.net", "test.com", "localhost", "local",
    "invalid",     "test",        ".test",       "foo.com",  "bar.com"};
constexpr std::array<std::string_view, 3> kNoReplyWords{"noreply", "no-reply", "donotreply"};
constexpr std::array<std::string_view, 2> kExampleJwtWords{"example", "sample"};
// Left in place of a real credential by templates and documentation.
constexpr std::array<std::string_view, 3> kPlaceholderWords{"your_", "replace", "xxx"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [text](std::string_view part) { return contains(text, part); });
}

bool isTestEmail(std::string_view lower) {
    return std::any_of(
        kTestEmailDomains.begin(), kTestEmailDomains.end(), [lower](std::string_view domain) {
            return lower.ends_with(domain) || contains(lower, "@" + std::string(domain));
        });
}

// Defined by exclusion, so a newly added pattern gets the placeholder test unless its name is
// listed here.
bool isCredentialPattern(std::string_view name) {
    return name != names::emailAddress && name != names::creditCardNumber &&
           name != names::socialSecurityNumber;
}

std::string line(std::string_view prefix, std::string_view matched) {
    return "[PatternDetector] " + std::string(prefix) + std::string(matched);
}

}  // namespace

std::optional<std::string> skipLineForMatch(std::string_view patternName,
                                            std::string_view matched) {
    const std::string lower = asciiLowercased(matched);
    if (patternName == names::emailAddress) {
        if (isTestEmail(lower)) return line("Skipping test email: ", matched);
        if (containsAny(lower, kNoReplyWords)) return line("Skipping noreply email: ", matched);
        // Takes the host after the last '@'. With no '@' at all, npos + 1 wraps to 0 and the whole
        // match is tested as a host.
        if (!isPlausibleMailHost(matched.substr(matched.rfind('@') + 1))) {
            return line("Skipping address without a plausible host name: ", matched);
        }
        return std::nullopt;
    }
    if (patternName == names::socialSecurityNumber) {
        const std::string digits = asciiDigits(matched);
        if (isSequentialPattern(digits)) return line("Skipping sequential SSN pattern: ", matched);
        // "111-11-1111" leaves one distinct digit and is dropped. A match without digits gives an
        // empty set, size 0, and stands.
        if (std::set<char>(digits.begin(), digits.end()).size() == 1) {
            return line("Skipping repeated digit SSN: ", matched);
        }
        return std::nullopt;
    }
    // A JWT without these words is not settled yet: it falls through to the placeholder test
    // below.
    if (patternName == names::jwtToken && containsAny(lower, kExampleJwtWords)) {
        return line("Skipping example JWT: ", matched);
    }
    if (isCredentialPattern(patternName) && containsAny(lower, kPlaceholderWords)) {
        return line("Skipping placeholder credential: ", matched);
    }
    return std::nullopt;
}

}  // namespace morvalen
