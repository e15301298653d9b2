#include "platform/DomainMatch.h"

#include "platform/AsciiCase.h"
#include "platform/Url.h"

namespace morvalen {

std::string normalizedDomain(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return asciiLowercased(text.substr(first, last - first + 1));
}

bool hostIsWithinDomain(std::string_view host, std::string_view domain) {
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool urlHostIsWithinDomain(const std::optional<std::string>& url, std::string_view domain) {
    if (!url) return false;
    const auto parsed = Url::parse(*url);
    return parsed && parsed->hasHost() && hostIsWithinDomain(parsed->host, domain);
}

}  // namespace morvalen
