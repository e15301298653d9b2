#pragma once

#include <span>
#include <string>
#include <string_view>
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

    // Alerts in table order, and within a pattern in match order. The request fields of the
    // alerts are left for the caller to fill.
    std::vector<SecurityAlert> detectLeaks(std::string_view text) const;
    // The same for a request's scan text: keywords of rows that look at the body and URL only
    // are not taken from its header lines, and bearer and JWT tokens in the Authorization value
    // are not reported.
    std::vector<SecurityAlert> detectLeaks(const RequestScanText& scan) const;

    const std::vector<SecretPattern>& patterns() const { return patterns_; }

private:
    std::vector<SecurityAlert> scan(
        std::string_view text, std::size_t headersBegin,
        std::span<const RequestScanText::Span> authorizationValues) const;
    void log(const std::string& line) const;

    std::vector<SecretPattern> patterns_;
    KeywordFilter keywordFilter_;
    CharacterSplitter characterSplitter_;
};

}  // namespace morvalen
