// Which proxy the environment names for a URL, and whether it is the program's own listener.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <map>

#include "platform/LocalAddresses.h"
#include "platform/ProxyEnvironment.h"

namespace morvalen::test {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> variables) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(variables));
    return [shared](const char* name) -> const char* {
        const auto found = shared->find(name);
        return found == shared->end() ? nullptr : found->second.c_str();
    };
}

TEST(ProxyEnvironmentTest, PicksTheVariableLibcurlWouldUse) {
    struct Case {
        std::string url;
        std::map<std::string, std::string> variables;
        std::optional<std::string> proxy;
    };
    const std::vector<Case> cases = {
        {"http://a.test/", {{"http_proxy", "p:1"}, {"https_proxy", "q:2"}}, "p:1"},
        {"https://a.test/", {{"http_proxy", "p:1"}, {"https_proxy", "q:2"}}, "q:2"},
        {"HTTPS://a.test/", {{"HTTPS_PROXY", "Q:2"}}, "Q:2"},
        // Upper-case HTTP_PROXY is ignored by libcurl (a CGI program may get it from a header).
        {"http://a.test/", {{"HTTP_PROXY", "p:1"}}, std::nullopt},
        {"http://a.test/", {{"HTTP_PROXY", "p:1"}, {"ALL_PROXY", "all:3"}}, "all:3"},
        {"https://a.test/", {{"https_proxy", ""}, {"all_proxy", "all:3"}}, "all:3"},
        {"http://a.test/", {}, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.url);
        EXPECT_EQ(environmentProxyFor(item.url, environment(item.variables)), item.proxy);
    }
}

TEST(ProxyEnvironmentTest, ReadsHostAndPortWithLibcurlDefaults) {
    struct Case {
        std::string proxy;
        std::optional<std::pair<std::string, std::uint16_t>> address;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8888", std::pair{"127.0.0.1", 8888}},
        {"127.0.0.1:8888/", std::pair{"127.0.0.1", 8888}},
        {"http://user:pass@LocalHost:8888/path", std::pair{"localhost", 8888}},
        {"http://[::1]:8888", std::pair{"::1", 8888}},
        {"[::1]", std::pair{"::1", 1080}},
        {"http://proxy.corp", std::pair{"proxy.corp", 1080}},
        {"https://proxy.corp", std::pair{"proxy.corp", 443}},
        {"http://proxy.corp:0", std::nullopt},
        {"http://proxy.corp:99999", std::nullopt},
        {"http://proxy.corp:88x", std::nullopt},
        {"http://[::1", std::nullopt},
        {"http://:8888", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.proxy);
        const auto address = parseProxyAddress(item.proxy);
        ASSERT_EQ(address.has_value(), item.address.has_value());
        if (!address) continue;
        EXPECT_EQ(address->host, item.address->first);
        EXPECT_EQ(address->port, item.address->second);
    }
}

std::string machineName() {
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    return name.data();
}

// One IPv4 address of a non-loopback interface, when the machine has one.
std::optional<std::string> interfaceAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size())) found = text.data();
    }
    freeifaddrs(list);
    return found;
}

TEST(ProxyEnvironmentTest, RecognisesTheOwnListenerByPortAndALocalHost) {
    const ListeningEndpoint loopback{"127.0.0.1", 8888};
    struct Case {
        std::string proxy;
        bool own;
    };
    std::vector<Case> cases = {
        {"http://127.0.0.1:8888", true},
        {"127.0.0.1:8888", true},
        {"http://LOCALHOST:8888/", true},
        {"http://user@127.0.0.1:8888", true},
        {"http://0.0.0.0:8888", true},      // connects to the loopback address
        {"http://127.0.0.1:8889", false},   // another program on this machine
        {"http://127.0.0.2:8888", false},   // another program's listener on another loopback address
        {"http://[::1]:8888", false},       // the listener takes IPv4 only
        {"http://127.0.0.1", false},        // port 1080
        {"http://192.0.2.10:8888", false},  // another machine
        {"not a proxy:x", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.proxy);
        EXPECT_EQ(proxyNamesEndpoint(item.proxy, loopback), item.own);
    }

    // Listening on every interface, an address of any of them names it as well.
    const ListeningEndpoint all{"0.0.0.0", 8888};
    EXPECT_TRUE(proxyNamesEndpoint("http://localhost:8888", all));
    EXPECT_TRUE(proxyNamesEndpoint("http://127.0.0.2:8888", all));
    EXPECT_TRUE(proxyNamesEndpoint("http://" + machineName() + ":8888", all));
    EXPECT_FALSE(proxyNamesEndpoint("http://192.0.2.10:8888", all));
    if (const auto address = interfaceAddress()) {
        EXPECT_TRUE(proxyNamesEndpoint("http://" + *address + ":8888", all)) << *address;
        EXPECT_FALSE(proxyNamesEndpoint("http://" + *address + ":8888", loopback)) << *address;
    }
}

TEST(ProxyEnvironmentTest, ATargetReachesAListenerAtItsBoundAddressOrAnyWhenBoundToAll) {
    const auto address = [](const char* text) { return asio::ip::make_address(text); };
    struct Case {
        const char* target;
        const char* bound;
        bool reaches;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"::1", "127.0.0.1", false},
        {"0.0.0.0", "127.0.0.1", true},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
        {"192.0.2.10", "127.0.0.1", false},
        {"127.0.0.2", "0.0.0.0", true},
        {"0.0.0.0", "0.0.0.0", true},
        {"::1", "0.0.0.0", false},  // an IPv4 listener
        {"192.0.2.10", "0.0.0.0", false},
        {"127.0.0.1", "::", true},  // an IPv6 listener on all addresses takes IPv4 too
        {"::1", "::1", true},
        {"::", "::1", true},
        {"127.0.0.1", "::1", false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.target) + " to " + item.bound);
        EXPECT_EQ(reachesListenerAddress(address(item.target), address(item.bound)), item.reaches);
    }
    if (const auto own = interfaceAddress()) {
        EXPECT_TRUE(reachesListenerAddress(address(own->c_str()), address("0.0.0.0"))) << *own;
        EXPECT_FALSE(reachesListenerAddress(address(own->c_str()), address("127.0.0.1"))) << *own;
    }
}

}  // namespace
}  // namespace morvalen::test
