#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// A domain as the user typed it, made comparable with parsed hosts: blanks around it dropped and
// ASCII letters lower-cased. Empty when nothing is left.
std::string normalizedDomain(std::string_view text);

// Whether the host is the domain itself or a sub-domain of it at any depth ("api.example.com"
// is within "example.com"; "badexample.com" and "example.com.evil.test" are not). Both lower
// case, as Url::parse and normalizedDomain give them.
bool hostIsWithinDomain(std::string_view host, std::string_view domain);

// hostIsWithinDomain for the host of a URL text; false when it has none or does not parse.
bool urlHostIsWithinDomain(const std::optional<std::string>& url, std::string_view domain);

}  // namespace morvalen
