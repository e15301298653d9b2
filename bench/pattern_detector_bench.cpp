// Pattern detector throughput on one thread: scan texts as the filter pipeline builds them, mostly
// clean API traffic (JSON, forms, browser headers) with about one request in twenty carrying a
// credential or personal data. Prints MB/s over the whole mix.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "security/PatternDetector.h"
#include "security/ScanText.h"

namespace {

using namespace morvalen;
using Headers = std::map<std::string, std::string>;

constexpr std::size_t kRequests = 20'000;
constexpr int kRounds = 5;
constexpr unsigned kSeed = 20240501;

// CPU time of this thread: on a shared machine wall time also counts the time others held the core.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class RequestMix {
public:
    std::string next() {
        const bool withSecret = std::uniform_int_distribution<int>(0, 19)(rng_) == 0;
        std::string body;
        switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
            case 0:
                body = jsonBody();
                break;
            case 1:
                body = formBody();
                break;
            case 2:
                body = graphqlBody();
                break;
            default:
                break;  // GET without a body
        }
        if (withSecret) body += secret();
        const std::string url = "https://" + pick(hosts_) + pick(paths_) +
                                "?page=" + std::to_string(number(1, 40)) + "&sort=desc";
        return buildScanText(body, url, headers());
    }

private:
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    const std::string& pick(const std::vector<std::string>& items) {
        return items[static_cast<std::size_t>(number(0, static_cast<int>(items.size()) - 1))];
    }

    std::string token(std::size_t length) {
        static constexpr char kAlphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += kAlphabet[number(0, 61)];
        return text;
    }

    std::string jsonBody() {
        std::string body = "{\"items\":[";
        const int count = number(1, 12);
        for (int i = 0; i < count; ++i) {
            if (i > 0) body += ',';
            body += "{\"id\":" + std::to_string(number(1000, 99999)) + ",\"name\":\"" +
                    pick(words_) + " " + pick(words_) + "\",\"description\":\"" + pick(sentences_) +
                    "\",\"price\":" + std::to_string(number(1, 999)) + ".99,\"tags\":[\"" +
                    pick(words_) + "\",\"" + pick(words_) + "\"],\"updatedAt\":\"2024-05-0" +
                    std::to_string(number(1, 9)) + "T10:2" + std::to_string(number(0, 9)) +
                    ":00Z\"}";
        }
        return body + "],\"requestId\":\"" + token(24) + "\"}";
    }

    std::string formBody() {
        return "username=" + pick(words_) +
               "&remember=true&redirect=%2Fdashboard&csrf=" + token(32) +
               "&comment=" + pick(sentences_);
    }

    std::string graphqlBody() {
        return "{\"operationName\":\"GetOrders\",\"query\":\"query GetOrders($first: Int!) { "
               "orders(first: $first) { edges { node { id total currency status customer { "
               "id displayName } } } } }\",\"variables\":{\"first\":" +
               std::to_string(number(5, 50)) + "}}";
    }

    std::string secret() {
        switch (number(0, 7)) {
            case 0:
                return ",\"aws\":\"AKIA" + std::string("QYLPMN3K7RZT4WBD") + "\"";
            case 1:
                return "&token=ghp_" + token(36);
            case 2:
                return ",\"contact\":\"jane." + pick(words_) + "@acme-corp.io\"";
            case 3:
                return "&card=4111 1111 1111 1111";
            case 4:
                return ",\"ssn\":\"078-05-1120\"";
            case 5:
                return "&auth=Bearer " + token(40);
            case 6:
                return ",\"stripe\":\"sk_live_" + token(24) + "\"";
            default:
                return ",\"jwt\":\"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0." + token(43) +
                       "\"";
        }
    }

    Headers headers() {
        Headers result{
            {"Accept", "application/json, text/plain, */*"},
            {"Accept-Encoding", "gzip, deflate, br"},
            {"Accept-Language", "en-GB,en;q=0.9"},
            {"Connection", "keep-alive"},
            {"Host", pick(hosts_)},
            {"User-Agent",
             "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/124.0.0.0 Safari/537.36"},
        };
        if (number(0, 1) == 0) {
            result["Cookie"] = "session=" + token(48) + "; theme=dark; consent=yes";
        }
        if (number(0, 2) == 0) result["Content-Type"] = "application/json; charset=utf-8";
        if (number(0, 3) == 0) result["X-Request-Id"] = token(32);
        return result;
    }

    std::mt19937 rng_{kSeed};
    const std::vector<std::string> hosts_{"api.shop.test", "cdn.media.test", "auth.corp.test",
                                          "graphql.app.test", "telemetry.metrics.test"};
    const std::vector<std::string> paths_{"/v1/orders",  "/v2/users/me",   "/graphql",  "/login",
                                          "/api/search", "/static/app.js", "/v1/events"};
    const std::vector<std::string> words_{"alpha",   "keyboard", "money", "monkey",  "account",
                                          "success", "company",  "panel", "journey", "survey",
                                          "delta",   "access",   "token", "cache",   "honey"};
    const std::vector<std::string> sentences_{
        "They say the journey matters more than the key.",
        "Access granted to the company panel after a successful survey.",
        "Plain text with nothing special in it at all, just words and numbers 12 34 56.",
        "Contact support through the help centre; response within 2 business days.",
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor."};
};

}  // namespace

int main() {
    RequestMix mix;
    std::vector<std::string> texts;
    texts.reserve(kRequests);
    std::size_t totalBytes = 0;
    for (std::size_t i = 0; i < kRequests; ++i) {
        texts.push_back(mix.next());
        totalBytes += texts.back().size();
    }

    const PatternDetector detector;
    const double megabytes = static_cast<double>(totalBytes) / 1e6;
    std::vector<double> wallRates;
    std::vector<double> cpuRates;
    std::size_t alerts = 0;
    for (int round = 0; round < kRounds; ++round) {
        alerts = 0;
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = threadSeconds();
        for (const auto& text : texts) alerts += detector.detectLeaks(text).size();
        const double cpuElapsed = threadSeconds() - cpuStart;
        const std::chrono::duration<double> wallElapsed =
            std::chrono::steady_clock::now() - wallStart;
        wallRates.push_back(megabytes / wallElapsed.count());
        cpuRates.push_back(megabytes / cpuElapsed);
    }

    std::printf("pattern detector, one thread: %zu requests, %.1f MB, mean %.0f bytes each\n",
                texts.size(), megabytes,
                static_cast<double>(totalBytes) / static_cast<double>(texts.size()));
    std::printf("alerts per round: %zu\n", alerts);
    std::printf("throughput over %d rounds, median: %.1f MB/s of thread CPU time, %.1f MB/s wall\n",
                kRounds, median(cpuRates), median(wallRates));
    std::printf("per request: %.1f us of CPU time\n",
                1e6 * megabytes / median(cpuRates) / static_cast<double>(texts.size()));
    return 0;
}
