#include "proxy/HopByHop.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace morvalen {

namespace {

constexpr std::array<std::string_view, 8> fixedHopByHopFields = {
    "Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
    "Proxy-Authenticate", "TE", "Trailer", "Upgrade"};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The option names listed by every Connection field.
std::vector<std::string> connectionOptions(const http::HttpHeaders& headers) {
    std::vector<std::string> options;
    for (const auto& field : headers) {
        if (!http::equalsIgnoringCase(field.name, "Connection")) continue;
        std::string_view rest = field.value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const auto option = trimmed(rest.substr(0, comma));
            if (!option.empty()) options.emplace_back(option);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return options;
}

}  // namespace

void removeHopByHopFields(http::HttpHeaders& headers, bool keepUpgrade) {
    const auto named = connectionOptions(headers);
    auto& fields = headers.fields();
    std::erase_if(fields, [&](const http::HttpHeader& field) {
        if (keepUpgrade && http::equalsIgnoringCase(field.name, "Upgrade")) return false;
        const auto matches = [&](std::string_view name) {
            return http::equalsIgnoringCase(field.name, name);
        };
        return std::any_of(fixedHopByHopFields.begin(), fixedHopByHopFields.end(), matches) ||
               std::any_of(named.begin(), named.end(), matches);
    });
    if (keepUpgrade) headers.add("Connection", "upgrade");
}

bool requestsUpgrade(const http::HttpRequestHead& head) {
    return head.headers.contains("Upgrade") && head.headers.containsToken("Connection", "upgrade");
}

}  // namespace morvalen
