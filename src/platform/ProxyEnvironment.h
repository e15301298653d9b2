#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/OwnListeningEndpoint.h"

namespace morvalen {

// Reads one environment variable; nullptr when unset. std::getenv unless a test gives another.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy libcurl takes from the environment for a URL, by libcurl's own rules: for http,
// http_proxy (lower case only); for https, https_proxy then HTTPS_PROXY; then all_proxy and
// ALL_PROXY. Empty values count as unset. no_proxy is left out on purpose: the only use is to
// decide whether to go direct, and a URL that no_proxy exempts goes direct anyway.
std::optional<std::string> environmentProxyFor(std::string_view url,
                                               const EnvironmentLookup& lookup = {});

// Host and port a proxy setting names ("[scheme://][user@]host[:port][/]"), with libcurl's
// default ports (443 for an https:// proxy, 1080 otherwise). Nothing for text it cannot read.
struct ProxyAddress {
    std::string host;  // lower case, IPv6 without brackets
    std::uint16_t port = 0;
};
std::optional<ProxyAddress> parseProxyAddress(std::string_view proxy);

// Whether a host name or address literal reaches this machine: loopback addresses, "localhost"
// and its sub-names, and the machine's own name; with resolveNames, also any name that resolves
// to one of the machine's interface addresses (a DNS look-up).
bool isThisMachine(std::string_view host, bool resolveNames);

// Whether the proxy setting points at the endpoint: the same port, and a host that reaches it
// (any address or name of this machine when it listens on all interfaces; otherwise the bound
// address, or a name resolving to it, and not another loopback address).
bool proxyNamesEndpoint(std::string_view proxy, const ListeningEndpoint& endpoint);

}  // namespace morvalen
