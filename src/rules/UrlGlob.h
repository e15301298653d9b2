#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Whether text matches a glob where '*' is any run of characters; exact otherwise.
bool globMatches(std::string_view pattern, std::string_view text);

// A glob over a whole URL: '*' stands for any run of characters (none included), everything
// else for itself. The scheme and the host compare without regard to case, the rest exactly.
class UrlGlob {
public:
    UrlGlob() = default;
    explicit UrlGlob(std::string_view pattern);

    bool empty() const { return pattern_.empty(); }
    // url as the record shows it ("https://Host:8443/path?query").
    bool matches(std::string_view url) const;
    // url already passed through urlWithLowerCaseOrigin (once for every rule of a set).
    bool matchesNormalized(std::string_view url) const { return globMatches(pattern_, url); }
    // The text before the first '*' (the whole pattern when it has none), scheme and host lower
    // case: what every matching URL begins with.
    std::string_view fixedPrefix() const;

private:
    std::string pattern_;  // scheme and host part lower-cased
};

// The URL with its scheme and authority lower-cased, the rest as it is.
std::string urlWithLowerCaseOrigin(std::string_view url);

}  // namespace morvalen
