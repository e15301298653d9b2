/*
 * Judges a request by its host and returns up to three alerts. analyzeURL parses the URL, recovers
 * the host in the client's spelling and hands it to three independent checks, so one request can
 * raise several alerts. Each check compares a lower-cased copy of the host with its fixed list and
 * puts the original spelling in the alert text. Body and headers are read only when the host
 * matches a data-collection endpoint.
 */
#include "security/HeuristicDetector.h"

#include <algorithm>

#include "platform/AsciiCase.h"
#include "platform/Url.h"
#include "security/Levenshtein.h"
#include "security/RegistrableName.h"

namespace morvalen {

namespace {

// Sets only the fields that the heuristics know; the others keep their defaults.
SecurityAlert makeAlert(ThreatType type, AlertSeverity severity, std::string message,
                        std::string details, std::string matchedValue, std::string source) {
    SecurityAlert alert;
    alert.type = type;
    alert.severity = severity;
    alert.message = std::move(message);
    alert.details = std::move(details);
    alert.matchedValue = std::move(matchedValue);
    alert.source = std::move(source);
    return alert;
}

// The parser lower-cases the host; alerts show it as the client wrote it, so take the same
// bytes from the URL text.
std::string hostAsWritten(std::string_view urlText, const Url& url) {
    const auto schemeEnd = urlText.find("://");
    // Without "://" the host can't be located in the text, so the parsed one is used.
    if (schemeEnd == std::string_view::npos) return url.host;
    auto authority = urlText.substr(schemeEnd + 3);
    // The authority is cut off first, so that an "@" in the path or query is not taken for the end
    // of the user info.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    const auto written = authority.substr(0, url.host.size());
    // If the two differ in more than letter case, the parser changed the host in some other way,
    // and its form is used.
    return asciiLowercased(written) == url.host ? std::string(written) : url.host;
}

// Body, URL and header fields as "name=value" joined by spaces, with nothing between the parts.
std::string exfiltrationText(std::string_view body, std::string_view url,
                             const std::map<std::string, std::string>& headers) {
    std::string text(body);
    text.append(url);
    bool first = true;
    for (const auto& [name, value] : headers) {
        if (!first) text += ' ';
        first = false;
        text.append(name).append("=").append(value);
    }
    // Upper-cased to match the variable names in cicdPatterns_, so "npm_token" is found as well.
    // New entries in that list must be upper case.
    return asciiUppercased(text);
}

}  // namespace

// The order of the lists matters, since each check reports the first entry that matches. Suffixes
// and endpoints are compared as written with a lower-cased host, so those entries must be lower
// case.
HeuristicDetector::HeuristicDetector()
    : targetDomains_{"github.com",
                     "gitlab.com",
                     "npmjs.com",
                     "pypi.org",
                     "google.com",
                     "amazon.com",
                     "microsoft.com",
                     "apple.com",
                     "facebook.com",
                     "twitter.com",
                     "linkedin.com",
                     "aws.amazon.com",
                     "console.aws.amazon.com"},
      suspiciousTLDs_{".top", ".xyz", ".icu", ".pw",   ".cc",    ".tk",   ".ml",
                      ".ga",  ".cf",  ".gq",  ".work", ".click", ".link", ".download"},
      exfiltrationEndpoints_{"burpcollaborator.net", "interact.sh",   "webhook.site",
                             "requestbin.com",       "pipedream.net", "eo.requestcatcher.com",
                             "canarytokens.com"},
      cicdPatterns_{"GITHUB_TOKEN",    "CIRCLE_TOKEN",          "TRAVIS_TOKEN",
                    "GITLAB_TOKEN",    "AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY_ID",
                    "DOCKER_PASSWORD", "DOCKER_TOKEN",          "NPM_TOKEN",
                    "PYPI_TOKEN",      "SLACK_TOKEN",           "SLACK_WEBHOOK",
                    "HEROKU_API_KEY",  "GCP_SERVICE_KEY"} {
    for (const std::string& target : targetDomains_) {
        // Several targets can share a label, and the set keeps it once.
        targetLabels_.insert(registrableLabel(asciiLowercased(target)));
    }
}

std::vector<SecurityAlert> HeuristicDetector::analyzeURL(
    std::string_view url, const std::map<std::string, std::string>& headers,
    std::string_view body) const {
    std::vector<SecurityAlert> alerts;
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->hasHost()) return alerts;
    // The URL text and its parsed form must belong together, because the host is looked up in one
    // by its length in the other.
    const std::string host = hostAsWritten(url, *parsed);

    if (auto alert = detectTyposquatting(host)) alerts.push_back(std::move(*alert));
    if (auto alert = checkSuspiciousTLD(host)) alerts.push_back(std::move(*alert));
    if (auto alert = detectExfiltration(host, body, headers, url))
        alerts.push_back(std::move(*alert));
    return alerts;
}

// Works in three steps: an exact match with a listed domain or a known brand label clears the
// host, and only then is the edit distance measured. The exact check covers the whole list before
// any distance is taken, as a listed domain could otherwise be reported for being close to another
// one.
std::optional<SecurityAlert> HeuristicDetector::detectTyposquatting(const std::string& host) const {
    const std::string lower = asciiLowercased(host);
    for (const std::string& target : targetDomains_) {
        // A listed domain is never a look-alike of another listed one.
        if (lower == asciiLowercased(target)) return std::nullopt;
    }
    // The brand's own name under another suffix (google.ca, google.co.uk, github.io) is the
    // brand's site or its users' pages, not a look-alike.
    if (const std::string label = registrableLabel(lower);
        !label.empty() && targetLabels_.contains(label)) {
        return std::nullopt;
    }
    for (const std::string& target : targetDomains_) {
        // The distance is at least the difference in length: most targets need no table.
        const std::size_t lengthGap = lower.size() > target.size() ? lower.size() - target.size()
                                                                   : target.size() - lower.size();
        // A gap above 2 means a distance above 2, which would not be reported anyway.
        if (lengthGap > 2) continue;
        const std::size_t distance = levenshteinDistance(lower, asciiLowercased(target));
        // "gogle.com" is one insertion away from "google.com", so it is reported with distance 1.
        // The first target within range is named, even if a later one is closer.
        if (distance == 1 || distance == 2) {
            return makeAlert(ThreatType::supplyChain, AlertSeverity::high,
                             "Possible typosquatting detected",
                             "Domain '" + host + "' is suspiciously similar to '" + target +
                                 "' (edit distance: " + std::to_string(distance) + ")",
                             host, "Heuristic Detection: Typosquatting");
        }
    }
    return std::nullopt;
}

std::optional<SecurityAlert> HeuristicDetector::checkSuspiciousTLD(const std::string& host) const {
    const std::string lower = asciiLowercased(host);
    for (const std::string& tld : suspiciousTLDs_) {
        // The listed suffixes begin with a dot, so "shop.top" matches ".top" but "laptop" does
        // not.
        if (lower.ends_with(tld)) {
            return makeAlert(ThreatType::maliciousURL, AlertSeverity::medium,
                             "Suspicious TLD detected",
                             "Domain '" + host + "' uses rare/suspicious TLD '" + tld +
                                 "' often associated with phishing and malware",
                             tld, "Heuristic Detection: Suspicious TLD");
        }
    }
    return std::nullopt;
}

std::optional<SecurityAlert> HeuristicDetector::detectExfiltration(
    const std::string& host, std::string_view body,
    const std::map<std::string, std::string>& headers, std::string_view url) const {
    const std::string lower = asciiLowercased(host);
    const auto endpoint = std::find_if(
        exfiltrationEndpoints_.begin(), exfiltrationEndpoints_.end(),
        [&lower](const std::string& entry) { return lower.find(entry) != std::string::npos; });
    // Returning here spares ordinary requests the joined and upper-cased copy of their body.
    if (endpoint == exfiltrationEndpoints_.end()) return std::nullopt;

    const std::string text = exfiltrationText(body, url, headers);
    // One alert is enough: the first variable in list order is reported and any further ones are
    // not.
    for (const std::string& variable : cicdPatterns_) {
        if (text.find(variable) != std::string::npos) {
            return makeAlert(ThreatType::supplyChain, AlertSeverity::critical,
                             "Possible supply chain attack - CI/CD token exfiltration detected",
                             "Traffic to known exfiltration domain '" + host +
                                 "' contains CI/CD variable '" + variable + "'",
                             variable, "Heuristic Detection: CI/CD Token Exfiltration");
        }
    }
    // Reached when the endpoint matched but no variable name was found; the contact alone is
    // reported, at high instead of critical.
    return makeAlert(ThreatType::supplyChain, AlertSeverity::high,
                     "Traffic to known exfiltration endpoint",
                     "Request sent to '" + host +
                         "' which is commonly used for data exfiltration and security testing",
                     host, "Heuristic Detection: Known Exfiltration Endpoint");
}

}  // namespace morvalen
