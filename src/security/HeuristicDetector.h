#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/SecurityModels.h"

namespace morvalen {

// Flags supply-chain and phishing signs in the host a request goes to: look-alikes of well-known
// developer and vendor domains, abuse-prone top-level domains, and public data-collection
// services (more severe when the request names a CI/CD secret variable). Only fixed, read-only
// lists: analyzeURL may run on several threads at once.
class HeuristicDetector {
public:
    HeuristicDetector();

    // Zero to three alerts, in the order typosquatting, suspicious TLD, exfiltration. A URL that
    // does not parse or has no host yields none. Request fields are left for the caller to fill.
    std::vector<SecurityAlert> analyzeURL(std::string_view url,
                                          const std::map<std::string, std::string>& headers,
                                          std::string_view body) const;

    const std::vector<std::string>& targetDomains() const { return targetDomains_; }
    const std::vector<std::string>& suspiciousTLDs() const { return suspiciousTLDs_; }
    const std::vector<std::string>& exfiltrationEndpoints() const { return exfiltrationEndpoints_; }
    const std::vector<std::string>& cicdPatterns() const { return cicdPatterns_; }

private:
    std::optional<SecurityAlert> detectTyposquatting(const std::string& host) const;
    std::optional<SecurityAlert> checkSuspiciousTLD(const std::string& host) const;
    std::optional<SecurityAlert> detectExfiltration(
        const std::string& host, std::string_view body,
        const std::map<std::string, std::string>& headers, std::string_view url) const;

    std::vector<std::string> targetDomains_;
    std::vector<std::string> suspiciousTLDs_;
    std::vector<std::string> exfiltrationEndpoints_;
    std::vector<std::string> cicdPatterns_;
    // The registrable-name labels of the targets ("github", "google", "amazon", ...).
    std::set<std::string> targetLabels_;
};

}  // namespace morvalen
