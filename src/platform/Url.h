#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// A URL split into its parts. Absolute form ("http://host:port/path?query") has a scheme and a
// host; origin form ("/path?query") has neither.
struct Url {
    std::string scheme;    // lower-cased; "" in origin form
    std::string host;      // without brackets for IPv6 literals; "" when there is none
    std::optional<int> port;
    std::string path;      // as written, without query and fragment; "" when empty
    std::string query;     // without the '?'
    std::string fragment;  // without the '#'

    bool hasHost() const { return !host.empty(); }
    // Path and query as a request target in origin form ("/" when the path is empty).
    std::string requestTarget() const;

    // Returns nothing for text that is not a URL (spaces, controls, bad port, bad host...).
    static std::optional<Url> parse(std::string_view text);
};

// "host" or "[v6-literal]", followed by ":port" when a port is given: the authority of a URL or
// a Host field.
std::string authorityText(std::string_view host, std::optional<int> port = std::nullopt);
// 443 for https, 80 for http, 0 for anything else.
int defaultPortOf(std::string_view scheme);

}  // namespace morvalen
