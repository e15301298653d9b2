// Time to issue a leaf for a host seen for the first time (one P-256 key, one ECDSA signature and
// the TLS server context), which is what the first CONNECT to a host waits for, against the cached
// lookup every later CONNECT takes.
//
//   bench_leaf_issue [hosts]     (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "certificates/CertificateManager.h"

namespace {

using Clock = std::chrono::steady_clock;

double microseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::micro>(elapsed).count();
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
    return samples[index];
}

// Issues a leaf for every host in turn and returns the time each call took.
std::vector<double> timeIssue(morvalen::CertificateManager& manager,
                              const std::vector<std::string>& hosts) {
    std::vector<double> samples;
    samples.reserve(hosts.size());
    for (const auto& host : hosts) {
        const auto start = Clock::now();
        const auto result = manager.generateHostCertificate(host);
        const auto elapsed = Clock::now() - start;
        if (!result) {
            std::fprintf(stderr, "issue failed for %s: %s\n", host.c_str(),
                         result.errorDescription.c_str());
            std::exit(1);
        }
        samples.push_back(microseconds(elapsed));
    }
    return samples;
}

void report(const char* what, const std::vector<double>& samples) {
    std::printf("%-22s n=%zu  median %8.1f us  p90 %8.1f us  min %8.1f us  max %8.1f us\n", what,
                samples.size(), percentile(samples, 0.5), percentile(samples, 0.9),
                percentile(samples, 0.0), percentile(samples, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
    const int hostCount = argc > 1 ? std::atoi(argv[1]) : 200;
    if (hostCount <= 0) {
        std::fprintf(stderr, "usage: %s [hosts]\n", argv[0]);
        return 2;
    }

    std::string pattern =
        (std::filesystem::temp_directory_path() / "morvalen-leaf-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = pattern;

    {
        morvalen::CertificateManager manager(folder);
        std::vector<std::string> hosts;
        for (int i = 0; i < hostCount; ++i) {
            hosts.push_back("host" + std::to_string(i) + ".bench.example");
        }
        timeIssue(manager, {"warm-up.bench.example"});  // first use loads OpenSSL's providers

        report("new host (issue)", timeIssue(manager, hosts));
        report("known host (cached)", timeIssue(manager, hosts));
    }

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
