// Load through the real proxy program: rounds of many keep-alive clients over HTTP and HTTPS,
// then many idle keep-alive connections. Prints throughput, the proxy's resident memory after
// every round, and the memory each idle connection costs.
//
//   bench_load [clients] [requests-per-client] [rounds] [idle-connections]
//   defaults:   1000      20                    3        5000
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/LoadRig.h"
#include "support/ProcessStatus.h"

using namespace morvalen::test;

namespace {

std::size_t argument(int argc, char** argv, int index, std::size_t fallback) {
    return argc > index ? std::strtoul(argv[index], nullptr, 10) : fallback;
}

bool report(const char* what, const LoadResult& result, std::size_t closed, LoadRig& rig) {
    const std::size_t peak = peakResidentKiB(rig.proxyPid());
    std::printf("%-6s %6zu ok %4zu failed  %7.2f s  %8.0f req/s  closed by proxy %zu  "
                "proxy RSS settled %zu KiB (peak so far %zu KiB)\n",
                what, result.succeeded, result.failed, result.seconds,
                static_cast<double>(result.succeeded) / result.seconds, closed,
                rig.settledResidentKiB(), peak);
    if (result.failed != 0) std::printf("       first failure: %s\n", result.firstFailure.c_str());
    return result.failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t clients = argument(argc, argv, 1, 1000);
    const std::size_t requests = argument(argc, argv, 2, 20);
    const std::size_t rounds = argument(argc, argv, 3, 3);
    const std::size_t idleCount = argument(argc, argv, 4, 5000);
    if (!raiseDescriptorLimit(3 * std::max(clients, idleCount))) {
        std::fprintf(stderr, "the hard descriptor limit is too low for this many connections\n");
        return 1;
    }
    LoadRig rig;
    const pid_t proxy = rig.proxyPid();
    std::printf("proxy RSS at start %zu KiB; %zu clients x %zu requests per round\n",
                rig.settledResidentKiB(), clients, requests);
    bool allSucceeded = true;
    for (std::size_t round = 1; round <= rounds; ++round) {
        std::printf("round %zu\n", round);
        for (const bool https : {false, true}) {
            std::size_t closed = 0;
            const LoadResult result = rig.round(https, clients, requests, &closed);
            allSucceeded &= report(https ? "HTTPS" : "HTTP", result, closed, rig);
        }
    }

    const std::size_t before = rig.settledResidentKiB();
    LoadResult opened;
    const auto idle = rig.openIdle(idleCount, opened);
    allSucceeded &= opened.failed == 0;
    const std::size_t holding = rig.publishedResidentKiB();
    const std::size_t descriptors = openDescriptorCount(proxy);
    const std::size_t closed = idle->closeAll(std::chrono::seconds(600));
    const std::size_t after = rig.settledResidentKiB();
    std::printf("idle: %zu connections opened (%zu failed), proxy holds %zu descriptors\n",
                opened.succeeded, opened.failed, descriptors);
    std::printf("idle: proxy RSS %zu KiB before, %zu KiB holding them, %zu KiB after %zu closed\n",
                before, holding, after, closed);
    std::printf("idle: %.2f KiB per idle connection\n",
                (static_cast<double>(holding) - static_cast<double>(before)) /
                    static_cast<double>(std::max<std::size_t>(opened.succeeded, 1)));
    std::printf("proxy peak RSS %zu KiB\n", peakResidentKiB(proxy));
    return allSucceeded ? 0 : 1;
}
