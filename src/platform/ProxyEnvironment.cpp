/*
 * Picks the proxy that the environment names for a URL, splits such a value into host and port,
 * and decides whether it leads back to a given listener. The last step builds on the parser and
 * compares port and host text first, because resolving a name can block on the network. Nothing is
 * cached between calls, so changed variables, names or interfaces show up on the next one.
 */
#include "platform/ProxyEnvironment.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/AsciiCase.h"
#include "platform/LocalAddresses.h"
#include "platform/http/HttpTypes.h"

namespace morvalen {

namespace {

// An empty variable counts as unset, so the caller falls through to its next name. The pointer
// still belongs to the environment or the lookup; copy the text before either changes.
const char* lookUp(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup ? lookup(name) : std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

bool isLoopbackLiteral(const std::string& host) {
    std::error_code error;
    const auto address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

// Every address the name (or address literal) resolves to; none when it does not resolve.
std::vector<asio::ip::address> resolvedAddresses(const std::string& host) {
    std::vector<asio::ip::address> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (auto address = addressOf(entry->ai_addr)) addresses.push_back(*address);
    }
    return addresses;
}

std::string machineName() {
    std::array<char, 256> name{};
    // The last byte is held back and stays zero, so a truncated name is still terminated.
    if (gethostname(name.data(), name.size() - 1) != 0) return {};
    return asciiLowercased(name.data());
}

bool resolvesToThisMachine(const std::string& host) {
    // Read once, ahead of the loop, instead of once per resolved address.
    const auto local = interfaceAddresses();
    return std::ranges::any_of(resolvedAddresses(host), [&](const asio::ip::address& address) {
        return address.is_loopback() || std::find(local.begin(), local.end(), address) != local.end();
    });
}

}  // namespace

std::optional<std::string> environmentProxyFor(std::string_view url,
                                               const EnvironmentLookup& lookup) {
    // A URL without a scheme is treated as http; schemes other than http and https go straight to
    // the all_proxy pair.
    const auto schemeEnd = url.find("://");
    const std::string scheme = schemeEnd == std::string_view::npos
                                   ? std::string("http")
                                   : asciiLowercased(url.substr(0, schemeEnd));
    const char* value = nullptr;
    if (scheme == "http") {
        value = lookUp(lookup, "http_proxy");  // libcurl ignores HTTP_PROXY (CGI's httpoxy)
    } else if (scheme == "https") {
        value = lookUp(lookup, "https_proxy");
        if (!value) value = lookUp(lookup, "HTTPS_PROXY");
    }
    if (!value) value = lookUp(lookup, "all_proxy");
    if (!value) value = lookUp(lookup, "ALL_PROXY");
    if (!value) return std::nullopt;
    return std::string(value);
}

std::optional<ProxyAddress> parseProxyAddress(std::string_view proxy) {
    std::uint16_t port = 1080;
    if (const auto schemeEnd = proxy.find("://"); schemeEnd != std::string_view::npos) {
        if (asciiLowercased(proxy.substr(0, schemeEnd)) == "https") port = 443;
        proxy.remove_prefix(schemeEnd + 3);
    }
    proxy = proxy.substr(0, proxy.find_first_of("/?#"));
    if (const auto at = proxy.rfind('@'); at != std::string_view::npos) {
        proxy.remove_prefix(at + 1);
    }
    std::string_view host = proxy;
    std::string_view portText;
    // Brackets keep an IPv6 address's own colons apart from the port's: "[::1]:8888" gives "::1"
    // and 8888.
    if (proxy.starts_with('[')) {
        const auto close = proxy.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = proxy.substr(1, close - 1);
        const auto rest = proxy.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            portText = rest.substr(1);
        }
    } else if (const auto colon = proxy.rfind(':'); colon != std::string_view::npos) {
        host = proxy.substr(0, colon);
        portText = proxy.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    // "host:" keeps the default port. The value is parsed wider than 16 bits so that 65536 is
    // refused, not wrapped to 0; "80a" fails because not all of it is consumed.
    if (!portText.empty()) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (error != std::errc{} || end != portText.data() + portText.size() || value == 0 ||
            value > 65535) {
            return std::nullopt;
        }
        port = static_cast<std::uint16_t>(value);
    }
    return ProxyAddress{asciiLowercased(host), port};
}

bool isThisMachine(std::string_view hostText, bool resolveNames) {
    const std::string host = asciiLowercased(hostText);
    // The tests that need no name resolution come first; a host that passes one is never looked
    // up.
    if (isLoopbackLiteral(host)) return true;
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    if (const std::string name = machineName(); !name.empty() && host == name) return true;
    return resolveNames && resolvesToThisMachine(host);
}

bool proxyNamesEndpoint(std::string_view proxy, const ListeningEndpoint& endpoint) {
    const auto address = parseProxyAddress(proxy);
    // A different port settles the matter before any name is resolved.
    if (!address || address->port != endpoint.port) return false;
    if (address->host == asciiLowercased(endpoint.host)) return true;
    if (endpoint.listensOnAllInterfaces()) return isThisMachine(address->host, true);
    // Bound to one address: only that address, or a name resolving to it, is the listener
    // (another loopback address may be another program's proxy).
    std::error_code error;
    const auto bound = asio::ip::make_address(endpoint.host, error);
    // A listener host that is not an address literal can match only by the text comparison above.
    if (error) return false;
    // One matching address is enough for a name with several; a name that does not resolve matches
    // nothing.
    return std::ranges::any_of(resolvedAddresses(address->host),
                               [&](const asio::ip::address& resolved) {
                                   return reachesListenerAddress(resolved, bound);
                               });
}

}  // namespace morvalen
