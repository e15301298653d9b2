#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "setup/LanAddress.h"

namespace morvalen::test {
namespace {

using setup::InterfaceAddress;

TEST(LanAddressTest, TheFirstIpv4OfAnInterfaceThatIsUpAndNotLoopback) {
    const InterfaceAddress loopback{"lo", true, true, true, "127.0.0.1"};
    const InterfaceAddress down{"eth0", false, false, true, "192.168.1.20"};
    const InterfaceAddress ipv6{"wlan0", true, false, false, "fe80::1"};
    const InterfaceAddress wifi{"wlp2s0", true, false, true, "192.168.1.34"};
    const InterfaceAddress docker{"docker0", true, false, true, "172.17.0.1"};
    const InterfaceAddress oddLoopback{"dummy0", true, false, true, "127.0.1.1"};
    struct Case {
        const char* name;
        std::vector<InterfaceAddress> interfaces;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"system order decides", {loopback, down, ipv6, wifi, docker}, "192.168.1.34"},
        {"any interface name counts", {loopback, docker, wifi}, "172.17.0.1"},
        {"127.x is never shown", {oddLoopback, wifi}, "192.168.1.34"},
        {"only loopback, down and IPv6", {loopback, down, ipv6}, std::nullopt},
        {"no interfaces (the list could not be read)", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setup::lanAddress(c.interfaces), c.expected) << c.name;
    }
}

TEST(LanAddressTest, TheRealReaderListsTheLoopbackInterface) {
    const auto interfaces = setup::readInterfaceAddresses();
    bool sawLoopback = false;
    for (const auto& entry : interfaces) {
        if (entry.loopback && entry.ipv4 && entry.address == "127.0.0.1") sawLoopback = entry.up;
    }
    EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace morvalen::test
