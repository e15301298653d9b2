#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Pcre2Regex.h"
#include "proxy/SecurityModels.h"

namespace morvalen {

// One row of the secret table.
struct SecretPattern {
    std::string name;  // also the pattern name in alerts
    Pcre2Regex regex;
    AlertSeverity severity = AlertSeverity::high;
    std::optional<double> minEntropy;   // no entropy test when absent
    std::vector<std::string> keywords;  // lower case; one must occur before the regex runs
    // The keywords count only in the body and URL, not in the header lines: "cc" occurs in
    // the names of ordinary headers ("Accept", "Access-Control-...").
    bool keywordsInBodyAndURLOnly = false;
    // Matches in the value of the request's Authorization header are not reported: a token
    // there is a credential used as intended, sent to the service that issued it.
    bool usedAsIntendedInAuthorization = false;
    // Personal data rather than a credential: not looked for in a body that is not text, where
    // random bytes hold look-alikes of addresses and numbers.
    bool personalData = false;
};

// Names the detector's special rules refer to.
namespace secret_pattern_names {
inline constexpr std::string_view emailAddress = "Email Address";
inline constexpr std::string_view creditCardNumber = "Credit Card Number";
inline constexpr std::string_view socialSecurityNumber = "Social Security Number";
inline constexpr std::string_view jwtToken = "JWT Token";
inline constexpr std::string_view bearerToken = "Bearer Token";
}  // namespace secret_pattern_names

// The sixteen rows in scan order. A row that does not compile is a programming error: throws
// std::logic_error naming PatternDetector and the row.
std::vector<SecretPattern> buildSecretPatterns();

}  // namespace morvalen
