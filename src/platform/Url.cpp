#include "platform/Url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/AsciiCase.h"

namespace morvalen {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }



// Spaces, C0 controls and DEL never belong in a URL; other bytes are left to the caller.
bool hasForbiddenByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
    });
}

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !isAsciiLetter(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    });
}

// Host names (and dotted IPv4) are limited to letters, digits and "-._~": anything else in a host
// is either an attack on a later parser or a mistake.
bool isValidRegName(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

bool isValidIpv6(std::string_view literal) {
    if (literal.empty() || literal.size() >= INET6_ADDRSTRLEN) return false;
    const std::string text(literal);
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Digits only, 1-65535; the caller treats an empty port as no port.
std::optional<int> parsePort(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : digits) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

// Splits "host[:port]" or "[v6][:port]" into the Url; false when either part is malformed.
bool parseHostAndPort(std::string_view hostPort, Url& url) {
    std::string_view portText;
    bool hasPortSeparator = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        if (close == std::string_view::npos) return false;
        const auto literal = hostPort.substr(1, close - 1);
        if (!isValidIpv6(literal)) return false;
        url.host = asciiLowercased(literal);
        const auto rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            hasPortSeparator = true;
            portText = rest.substr(1);
        }
    } else {
        const auto colon = hostPort.find(':');
        const auto host = hostPort.substr(0, colon);
        if (!isValidRegName(host)) return false;
        url.host = asciiLowercased(host);
        if (colon != std::string_view::npos) {
            hasPortSeparator = true;
            portText = hostPort.substr(colon + 1);
        }
    }
    if (hasPortSeparator && !portText.empty()) {
        url.port = parsePort(portText);
        if (!url.port) return false;
    }
    return true;
}

// Fills path, query and fragment from what follows the authority (or the whole origin form).
void splitPathQueryFragment(std::string_view rest, Url& url) {
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path = std::string(rest);
}

}  // namespace

std::string authorityText(std::string_view host, std::optional<int> port) {
    const bool ipv6 = host.find(':') != std::string_view::npos;
    std::string authority = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    if (port) authority += ":" + std::to_string(*port);
    return authority;
}

int defaultPortOf(std::string_view scheme) {
    if (scheme == "https") return 443;
    if (scheme == "http") return 80;
    return 0;
}

std::string Url::requestTarget() const {
    std::string target = path.empty() ? std::string("/") : path;
    if (!query.empty()) {
        target += '?';
        target += query;
    }
    return target;
}

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || hasForbiddenByte(text)) return std::nullopt;

    Url url;
    if (text.front() == '/') {
        splitPathQueryFragment(text, url);
        return url;
    }

    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    const auto scheme = text.substr(0, schemeEnd);
    if (!isValidScheme(scheme)) return std::nullopt;
    url.scheme = asciiLowercased(scheme);

    const auto afterScheme = text.substr(schemeEnd + 3);
    const auto authorityEnd = afterScheme.find_first_of("/?#");
    auto authority = afterScheme.substr(0, authorityEnd);
    // Credentials are never kept: they would leak into recordings and logs.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    if (!parseHostAndPort(authority, url)) return std::nullopt;

    if (authorityEnd != std::string_view::npos) {
        splitPathQueryFragment(afterScheme.substr(authorityEnd), url);
    }
    return url;
}

}  // namespace morvalen
