#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "security/KeywordFilter.h"
#include "security/ScanText.h"
#include "security/SecretPatterns.h"
#include "proxy/SecurityModels.h"
#include "security/UserCharacters.h"

namespace morvalen {

// Finds leaked credentials and personal data in the scan text of one request. The pattern table
// is compiled when the detector is made and read-only afterwards, so detectLeaks may run on
// several threads at once.
class PatternDetector {
public:
    // The skip lines go to the verbose log, from the threads that call detectLeaks.
    PatternDetector();

    // Alerts in table order, and within a pattern in match order, for one text scanned whole
    // with every pattern. The request fields of the alerts are left for the caller to fill.
    std::vector<SecurityAlert> detectLeaks(std::string_view text) const;
    // The same for a request's scan text, part by part: keywords of rows that look at the body
    // and URL only are not taken from its header lines, bearer and JWT tokens in the
    // Authorization value are not reported, personal-data rows skip a body that is not text,
    // and a finding in the body or the header lines comes with the excerpt around it.
    std::vector<SecurityAlert> detectLeaks(const RequestScanText& scan) const;

    const std::vector<SecretPattern>& patterns() const { return patterns_; }

private:
    std::vector<SecurityAlert> scan(std::span<const RequestScanText::Part> parts, bool bodyIsText,
                                    std::span<const RequestScanText::Span> authorizationValues) const;
    void scanPart(const SecretPattern& pattern, const RequestScanText::Part& part,
                  std::span<const RequestScanText::Span> authorizationValues,
                  std::unordered_set<std::string>& seen, Pcre2MatchScratch& scratch,
                  std::vector<SecurityAlert>& alerts) const;
    void log(const std::string& line) const;

    std::vector<SecretPattern> patterns_;
    KeywordFilter keywordFilter_;
    CharacterSplitter characterSplitter_;
};

}  // namespace morvalen
