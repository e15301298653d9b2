#include "proxy/HopByHop.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

constexpr std::array<std::string_view, 8> fixedHopByHopFields = {
    "Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
    "Proxy-Authenticate", "TE", "Trailer", "Upgrade"};

}  // namespace

void removeHopByHopFields(http::HttpHeaders& headers, bool keepUpgrade) {
    // Copied: the fields the views point into are about to be removed.
    const auto options = headers.listElements("Connection");
    const std::vector<std::string> named(options.begin(), options.end());
    auto& fields = headers.fields();
    std::erase_if(fields, [&](const http::HttpHeader& field) {
        if (keepUpgrade && equalsIgnoringAsciiCase(field.name, "Upgrade")) return false;
        const auto matches = [&](std::string_view name) {
            return equalsIgnoringAsciiCase(field.name, name);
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
