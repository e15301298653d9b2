// Many clients at once through the real proxy program: every request answered, idle keep-alive
// connections held and released. The memory figures are printed here; bench_load reports them
// over several rounds.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/LoadRig.h"
#include "support/ProcessStatus.h"
#include "support/Sanitizers.h"

namespace morvalen::test {
namespace {

constexpr std::size_t kClients = 1000;
constexpr std::size_t kRequestsEach = 20;
constexpr std::size_t kIdleConnections = 5000;

class Load : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef MORVALEN_UNDER_SANITIZER
        GTEST_SKIP() << "load tests are too slow under a sanitizer";
#endif
        // Client sockets here, their counterparts in the proxy, and the proxy's upstream ones.
        if (!raiseDescriptorLimit(3 * kIdleConnections)) {
            GTEST_SKIP() << "the hard descriptor limit is below " << 3 * kIdleConnections;
        }
    }
};

void expectAllSucceeded(const LoadResult& result, std::size_t expected, const char* what) {
    EXPECT_EQ(result.succeeded, expected) << what << ": " << result.failed
                                          << " failed, first: " << result.firstFailure;
    std::printf("%s: %zu requests in %.2f s (%.0f/s)\n", what, result.succeeded, result.seconds,
                static_cast<double>(result.succeeded) / result.seconds);
}

TEST_F(Load, ThousandClientsOfTwentyRequestsSucceed) {
    LoadRig rig;
    const std::size_t total = kClients * kRequestsEach;
    std::size_t closed = 0;
    // The warm-up also fills what the proxy keeps on purpose: the recent transactions it holds
    // and the leaf certificate it caches per host.
    expectAllSucceeded(rig.round(false, kClients, kRequestsEach, &closed), total, "HTTP, warm-up");
    expectAllSucceeded(rig.round(true, kClients, 1, &closed), kClients, "HTTPS, warm-up");
    const std::size_t before = rig.settledResidentKiB();

    expectAllSucceeded(rig.round(false, kClients, kRequestsEach, &closed), total, "HTTP");
    EXPECT_EQ(closed, kClients);
    expectAllSucceeded(rig.round(true, kClients, kRequestsEach, &closed), total, "HTTPS");
    EXPECT_EQ(closed, kClients);
    const std::size_t peak = peakResidentKiB(rig.proxyPid());
    const std::size_t after = rig.settledResidentKiB();
    std::printf("proxy RSS before the load %zu KiB, after it %zu KiB (peak %zu KiB)\n", before,
                after, peak);
}

TEST_F(Load, FiveThousandIdleKeepAliveConnectionsAreHeldAndReleased) {
    LoadRig rig;
    expectAllSucceeded(rig.round(false, kIdleConnections, 1), kIdleConnections, "warm-up");
    const std::size_t before = rig.settledResidentKiB();

    LoadResult opened;
    const auto idle = rig.openIdle(kIdleConnections, opened);
    expectAllSucceeded(opened, kIdleConnections, "idle connections");
    const std::size_t holding = rig.publishedResidentKiB();
    std::printf("proxy RSS %zu KiB before, %zu KiB holding %zu idle connections: %.1f KiB each\n",
                before, holding, kIdleConnections,
                (static_cast<double>(holding) - static_cast<double>(before)) /
                    static_cast<double>(kIdleConnections));
    // The proxy still holds every one of them; it closes each only now, when its client goes.
    EXPECT_GE(openDescriptorCount(rig.proxyPid()), kIdleConnections);
    EXPECT_EQ(idle->closeAll(std::chrono::seconds(240)), kIdleConnections);

    const std::size_t after = rig.settledResidentKiB();
    std::printf("proxy RSS after they closed %zu KiB\n", after);
}

}  // namespace
}  // namespace morvalen::test
