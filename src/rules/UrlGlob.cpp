#include "rules/UrlGlob.h"

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

// Where the scheme and authority end: the first '/' after "://", or the first '/' at all when
// there is no "://" (a pattern such as "*.example.com/*"). The whole text when there is none.
std::size_t originEnd(std::string_view text) {
    const auto separator = text.find("://");
    const std::size_t from = separator == std::string_view::npos ? 0 : separator + 3;
    const auto slash = text.find_first_of("/?#", from);
    return slash == std::string_view::npos ? text.size() : slash;
}

}  // namespace

std::string urlWithLowerCaseOrigin(std::string_view url) {
    const std::size_t end = originEnd(url);
    std::string result = asciiLowercased(url.substr(0, end));
    result.append(url.substr(end));
    return result;
}

bool globMatches(std::string_view pattern, std::string_view text) {
    // Greedy with one step of backtracking to the last star: linear for the usual patterns,
    // never worse than pattern × text.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

UrlGlob::UrlGlob(std::string_view pattern) : pattern_(urlWithLowerCaseOrigin(pattern)) {}

bool UrlGlob::matches(std::string_view url) const {
    return globMatches(pattern_, urlWithLowerCaseOrigin(url));
}

std::string_view UrlGlob::fixedPrefix() const {
    return std::string_view(pattern_).substr(0, pattern_.find('*'));
}

}  // namespace morvalen
