/*
 * Runs a proxy program between load clients and two local origins and measures the proxy's memory.
 * The constructor builds the chain link by link and throws if the proxy does not start or the
 * first request fails. round and openIdle then add their successes to exchanges_, which tells the
 * memory readings how many published lines to wait for.
 */
#include "support/LoadRig.h"

#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>

#include "support/Process.h"
#include "support/ProcessStatus.h"

namespace morvalen::test {

namespace {
constexpr std::chrono::seconds roundDeadline{240};
}

bool raiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= needed) return true;
    // An unprivileged process may raise its soft limit only as far as the hard one, so a larger
    // need fails here. With soft 1024 and hard 4096, a need of 4000 is granted and 5000 is
    // refused.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

LoadRig::LoadRig() : authority_("Load Origin CA") {
    const auto [certificate, key] = authority_.issue("127.0.0.1", {"127.0.0.1"});
    secure_ = std::make_unique<LoadOrigin>(certificate, key);
    home_ = ProxyProcess::makeHome();
    proxy_ = std::make_unique<ProxyProcess>(
        std::vector<std::string>{"--headless", "--port", "0"},
        std::map<std::string, std::string>{{"HOME", home_},
                                           {"SSL_CERT_FILE", authority_.certificateFile()}});
    port_ = proxy_->waitUntilListening();
    if (port_ == 0) throw std::runtime_error("the proxy did not start: " + proxy_->err());
    // The first tunnel makes the proxy's root.
    const auto first = runCurl({"-x", "http://127.0.0.1:" + std::to_string(port_), "-k",
                                "https://127.0.0.1:" + std::to_string(secure_->port()) + "/"});
    root_ = home_ + "/.morvalen-proxy/ca-cert.pem";
    // The curl request above also leaves a line in the proxy's output, so counting starts at one.
    exchanges_ = 1;
    if (first.exitCode != 0 || !std::filesystem::exists(root_)) {
        throw std::runtime_error("no tunnel through the proxy: " + first.err);
    }
}

LoadRig::~LoadRig() {
    // The proxy must be gone before its home is removed, or it could still write there.
    proxy_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
}

LoadOptions LoadRig::options(bool https, std::size_t connections,
                             std::size_t requestsPerConnection) const {
    LoadOptions options;
    options.proxyPort = port_;
    options.originPort = https ? secure_->port() : plain_.port();
    options.https = https;
    options.proxyRootFile = root_;
    options.connections = connections;
    options.requestsPerConnection = requestsPerConnection;
    return options;
}

LoadResult LoadRig::round(bool https, std::size_t connections, std::size_t requestsPerConnection,
                          std::size_t* closedByProxy) {
    LoadClient client(options(https, connections, requestsPerConnection));
    const LoadResult result = client.run(roundDeadline);
    // Only successes count: publishedResidentKiB looks for status 200 lines, and a failed request
    // may never produce one.
    exchanges_ += result.succeeded;
    const std::size_t closed = client.closeAll(roundDeadline);
    if (closedByProxy) *closedByProxy = closed;
    return result;
}

std::unique_ptr<LoadClient> LoadRig::openIdle(std::size_t connections, LoadResult& result) {
    auto client = std::make_unique<LoadClient>(options(false, connections, 1));
    result = client->run(roundDeadline);
    exchanges_ += result.succeeded;
    return client;
}

std::size_t LoadRig::publishedResidentKiB() {
    // Every exchange gets one line "... <status> <n> ms" once the session has published it.
    const int deadlineMs = static_cast<int>(roundDeadline.count()) * 1000;
    if (proxy_->waitForOutputCount(" 200 ", exchanges_, deadlineMs) < exchanges_) {
        throw std::runtime_error("the proxy did not publish every exchange");
    }
    return residentKiB(proxy_->pid());
}

std::size_t LoadRig::settledResidentKiB() {
    publishedResidentKiB();
    // This extra exchange raises exchanges_ too, but its own line is not awaited before the
    // reading below.
    if (round(false, 1, 1).succeeded != 1) throw std::runtime_error("the proxy stopped answering");
    return residentKiB(proxy_->pid());
}

}  // namespace morvalen::test
