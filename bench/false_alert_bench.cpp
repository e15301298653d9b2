// False alerts on ordinary API traffic: 10,000 generated requests - JSON APIs, bearer-token
// calls, form posts, CDN assets - with no secret or personal data put in on purpose, each run
// through the real SecurityFilterManager check (no threat feeds, no Safe Browsing key). Prints the
// alerts per 10,000 requests, the requests block mode would stop, and which detector raised them.
//
//   bench_false_alerts [requests] [seed]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/CredentialStore.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "security/SecurityFilterManager.h"
#include "security/ThreatFeedManager.h"
#include "session/SessionManager.h"
#include "session/SessionSecuritySeam.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"

namespace {

using namespace morvalen;
using Headers = std::map<std::string, std::string>;

// One generated request and the label it is counted under. Only url, method, headers and body go
// to the check; kind goes to the per-kind tally in main, so a new kind gets its own printed row
// without other changes. The body stays empty for GET requests.
struct Request {
    std::string kind;
    std::string method;
    std::string url;
    Headers headers;
    std::string body;
};

// Builds the requests from one random generator and fixed pools of hosts, paths and words. next()
// picks one of four builders, and these share the helpers below for headers, identifiers and
// bodies. There is no locking, so one thread at a time may use an instance; main calls it from its
// own loop only.
class OrdinaryTraffic {
public:
    explicit OrdinaryTraffic(unsigned seed) : rng_(seed) {}

    // Picks one of the four kinds with equal chance, so a run of 10,000 holds about 2,500 of each,
    // not exactly 2,500. A fifth kind needs both a new case and a wider range in the switch.
    Request next() {
        switch (number(0, 3)) {
            case 0: return jsonApiCall();
            case 1: return bearerTokenCall();
            case 2: return formPost();
            default: return cdnAsset();
        }
    }

private:
    // Both ends are included: number(0, 3) gives 0, 1, 2 or 3. The distribution is built anew for
    // each call, so the only state carried between draws is rng_. low must not exceed high, or the
    // behaviour is undefined.
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // The list must not be empty: the upper bound would become -1, below the lower one. The result
    // refers to an element of the list itself, so it lasts only as long as that list; callers that
    // change the text, such as cdnAsset(), copy it first.
    template <typename Item>
    const Item& pick(const std::vector<Item>& items) {
        return items[static_cast<std::size_t>(number(0, static_cast<int>(items.size()) - 1))];
    }

    // Draws each character on its own, so characters can repeat, and a length of 0 gives an empty
    // string. The alphabet must have at least one character, for the same reason as in pick(). The
    // other text helpers differ only in the alphabet they pass here.
    std::string from(std::string_view alphabet, std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[static_cast<std::size_t>(number(0, static_cast<int>(alphabet.size()) - 1))];
        }
        return text;
    }
    std::string alnum(std::size_t length) {
        return from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", length);
    }
    std::string hex(std::size_t length) { return from("0123456789abcdef", length); }
    std::string digits(std::size_t length) { return from("0123456789", length); }
    // Random digits in the 8-4-4-4-12 layout of a UUID, 36 characters with the hyphens. The fixed
    // 4 and a stand where the format keeps its version and variant, so the result reads as a
    // random (version 4) UUID.
    std::string uuid() {
        return hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" + hex(12);
    }
    // The ranges keep every field at two digits without padding: months 01 to 09, days 10 to 19,
    // hours 10 to 19, minutes and seconds 10 to 59. Since no day goes past 19, the date exists in
    // whichever month is drawn. Widening a range to one-digit numbers would need zero padding.
    std::string timestamp() {
        return "2025-0" + std::to_string(number(1, 9)) + "-1" + std::to_string(number(0, 9)) +
               "T1" + std::to_string(number(0, 9)) + ":" + std::to_string(number(10, 59)) + ":" +
               std::to_string(number(10, 59)) + "." + digits(3) + "Z";
    }

    // Headers shared by all four kinds; the caller adds those of its own kind to the returned map.
    // host must be the one used in the URL, so that the Host header and the address agree.
    Headers browserHeaders(const std::string& host) {
        Headers headers{{"Host", host},
                        {"User-Agent", pick(userAgents_)},
                        {"Accept-Encoding", "gzip, deflate, br"},
                        {"Accept-Language", "en-GB,en;q=0.9"},
                        {"Connection", "keep-alive"}};
        // The three optional headers are drawn independently: about one request in three gets
        // Cache-Control, one in four If-None-Match and one in five X-Request-Id. The last two put
        // random hex and a UUID into the headers of any kind of request.
        if (number(0, 2) == 0) headers["Cache-Control"] = "no-cache";
        if (number(0, 3) == 0) headers["If-None-Match"] = "W/\"" + hex(40) + "\"";
        if (number(0, 4) == 0) headers["X-Request-Id"] = uuid();
        return headers;
    }

    // Writes the JSON by hand, with one to six items. Nothing is escaped, which works because the
    // inserted text is limited to letters, digits, hyphens, colons, dots and spaces; a word with a
    // quote or backslash would break the document.
    std::string jsonBody() {
        std::string body = "{\"id\":\"" + uuid() + "\",\"createdAt\":\"" + timestamp() +
                           "\",\"items\":[";
        const int count = number(1, 6);
        for (int i = 0; i < count; ++i) {
            if (i > 0) body += ",";
            // The price is joined from two draws: 12 and "07" give 12.07. The whole part starts at
            // 1, so it never has a leading zero, which JSON forbids, while the two decimals may
            // start with one.
            body += "{\"sku\":\"" + from("ABCDEFGHJKLMNPQRSTUVWXYZ", 3) + "-" + digits(5) +
                    "\",\"quantity\":" + std::to_string(number(1, 9)) +
                    ",\"price\":" + std::to_string(number(1, 999)) + "." + digits(2) +
                    ",\"title\":\"" + pick(words_) + " " + pick(words_) + "\"}";
        }
        body += "],\"page\":" + std::to_string(number(1, 40)) + ",\"hasMore\":" +
                (number(0, 1) ? "true" : "false") + ",\"traceId\":\"" + hex(32) +
                "\",\"success\":true}";
        return body;
    }

    // Also the base of bearerTokenCall(), so a change here alters both kinds. The paths in
    // apiPaths_ have no trailing slash, because the slash and a number are added here: /users
    // becomes, for example, /users/412?page=7&per_page=50&sort=updated.
    Request jsonApiCall() {
        const std::string host = pick(apiHosts_);
        Request request{"JSON API", number(0, 1) ? "GET" : "POST",
                        "https://" + host + pick(apiPaths_) + "/" + std::to_string(number(1, 99999)) +
                            "?page=" + std::to_string(number(1, 40)) + "&per_page=50&sort=updated",
                        browserHeaders(host), ""};
        request.headers["Accept"] = "application/json";
        // The method was drawn above, half GET and half POST. Only a POST gets a body and the
        // Content-Type that goes with it.
        if (request.method == "POST") {
            request.body = jsonBody();
            request.headers["Content-Type"] = "application/json";
        }
        return request;
    }

    // Takes a complete JSON API call and adds the Authorization header, so about half of these
    // requests also carry a JSON body. The kind must be overwritten, or the request would be
    // counted as a plain JSON API call.
    Request bearerTokenCall() {
        Request request = jsonApiCall();
        request.kind = "bearer-token call";
        // An OAuth access token, opaque or a signed JWT, sent to the API that issued it.
        const std::string token =
            number(0, 1) ? alnum(40)
                         : "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI" + alnum(24) +
                               "IiwiaWF0IjoxNz" + alnum(12) + "." + alnum(43);
        request.headers["Authorization"] = "Bearer " + token;
        return request;
    }

    // Origin names the same host as the URL, as for a form sent to its own site. The session
    // cookie and the CSRF token are random for each request, so both long random values appear in
    // ordinary places.
    Request formPost() {
        const std::string host = pick(siteHosts_);
        Request request{"form post", "POST", "https://" + host + pick(formPaths_),
                        browserHeaders(host), ""};
        request.headers["Content-Type"] = "application/x-www-form-urlencoded";
        request.headers["Origin"] = "https://" + host;
        request.headers["Cookie"] = "session=" + hex(32) + "; _ga=GA1.2." + digits(10) + "." +
                                    digits(10);
        // The body is put together already encoded: a plus sign stands for the space between the
        // two search words, and %2F for a slash, so redirect=%2Fdocs%2F42 means /docs/42. Words
        // added to the pool must need no encoding of their own.
        request.body = "csrf_token=" + alnum(32) + "&q=" + pick(words_) + "+" + pick(words_) +
                       "&category=" + pick(words_) + "&page=" + std::to_string(number(1, 20)) +
                       "&redirect=%2F" + pick(words_) + "%2F" + std::to_string(number(1, 999)) +
                       "&remember=on&lang=en-GB";
        return request;
    }

    // Joins folder, word, eight hex digits and extension, as in /static/js/widget.1a2b3c4d.js, and
    // half of the time a ten-digit version. The folders therefore end in a slash and the
    // extensions start with a dot. The Referer comes from the site pool, not from the CDN host.
    Request cdnAsset() {
        const std::string host = pick(cdnHosts_);
        std::string path = pick(cdnPaths_);
        path += pick(words_) + "." + hex(8) + pick(extensions_);
        if (number(0, 1)) path += "?v=" + digits(10);
        Request request{"CDN asset", "GET", "https://" + host + path, browserHeaders(host), ""};
        request.headers["Accept"] = "*/*";
        request.headers["Referer"] = "https://" + pick(siteHosts_) + "/";
        request.headers["Sec-Fetch-Dest"] = "script";
        return request;
    }

    // The only state that changes. Every draw advances it, so adding, removing or reordering a
    // draw, or resizing a pool, changes the requests that follow for the same seed. The standard
    // fixes the output of mt19937 but not that of uniform_int_distribution, so a seed can give
    // different requests with another standard library.
    std::mt19937 rng_;
    const std::vector<std::string> apiHosts_{
        "api.github.com", "gitlab.com", "registry.npmjs.org", "pypi.org", "www.googleapis.com",
        "maps.googleapis.com", "graph.microsoft.com", "api.twitter.com", "api.linkedin.com",
        "s3.amazonaws.com", "api.bitbucket.org", "crates.io", "api.weather.gov",
        "jsonplaceholder.typicode.com", "api.shop-backend.io", "hooks.company.internal"};
    const std::vector<std::string> apiPaths_{"/v1/orders", "/repos/acme/app/issues", "/api/v4/projects",
                                             "/users", "/v2/search", "/graphql", "/api/items",
                                             "/v3/accounts/settings", "/pypi/requests/json"};
    const std::vector<std::string> siteHosts_{"www.google.co.uk", "www.google.ca", "docs.github.io",
                                              "acme.gitlab.io", "shop.example-store.com",
                                              "news.ycombinator.com", "www.amazon.de",
                                              "forum.rust-lang.org", "www.bbc.co.uk"};
    const std::vector<std::string> formPaths_{"/search", "/comments/new", "/login/session",
                                              "/newsletter/preferences", "/cart/update", "/filter"};
    const std::vector<std::string> cdnHosts_{
        "cdn.jsdelivr.net",  "unpkg.com",          "cdnjs.cloudflare.com", "fonts.gstatic.com",
        "fonts.googleapis.com", "ajax.googleapis.com", "static.xx.fbcdn.net",
        "assets.github.com", "d1a2b3c4d5e6f7.cloudfront.net", "code.jquery.com"};
    const std::vector<std::string> cdnPaths_{"/npm/react@18.2.0/umd/", "/ajax/libs/lodash.js/4.17.21/",
                                             "/static/js/", "/s/roboto/v30/", "/assets/css/",
                                             "/images/products/"};
    const std::vector<std::string> extensions_{".js", ".css", ".woff2", ".png", ".svg", ".map"};
    const std::vector<std::string> userAgents_{
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
        "curl/8.5.0", "python-requests/2.31.0", "okhttp/4.12.0", "Go-http-client/2.0"};
    // Ordinary words, many of which contain a short run such as "cc" (account, success, accept) or
    // "pan" (company, span, japan). A detector that looks for such a run without regard to word
    // boundaries would match them. They end up in JSON titles, form fields and CDN file names.
    const std::vector<std::string> words_{"account", "success", "access", "company", "span",
                                          "expand", "japan", "panel", "accept", "accent",
                                          "card", "cards", "widget", "report", "token",
                                          "docs", "invoice", "pricing", "release", "notes"};
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 20250601;

    // The process id gives two benchmarks running at once separate folders.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("morvalen-false-alerts-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        RunLoop loop;
        SettingsStore settings(dir / "settings.json");
        CredentialStore credentials(CredentialStore::Backend::memoryOnly);
        PersistenceManager persistence(dir / "data", settings, credentials);
        DatabaseManager database(dir / "data" / "transactions.db", loop);
        SessionManager::Options options;
        options.maxTransactionsInMemory = 1000;
        SessionManager session(loop, database, persistence, options);
        ThreatFeedManager feeds(loop, ThreatFeedServers{});
        SecurityFilterManager filter(loop, std::make_unique<SessionSecuritySeam>(session), database, feeds);
        filter.initialize(false);
        // In block mode shouldBlock tells which requests would be stopped. Nothing is sent
        // anywhere in this program, so a blocked request is only counted.
        session.securityFilterAction.set(SecurityAction::block);

        OrdinaryTraffic traffic(seed);
        std::mutex mutex;  // checks finish on the calling thread or on the security queue
        std::size_t alerts = 0;
        std::size_t requestsWithAlerts = 0;
        std::size_t blocked = 0;
        std::size_t fromAuthorization = 0;  // the matched text is in the Authorization header
        std::map<std::string, std::size_t> bySource;
        std::map<std::string, std::size_t> byKind;
        std::map<std::string, std::string> example;  // one matched value per source
        for (std::size_t i = 0; i < count; ++i) {
            Request request = traffic.next();
            // The callback may run after this pass of the loop has ended, so kind and the
            // Authorization value are captured as copies, while the tallies are captured by
            // reference and must outlive the last check.
            filter.checkRequest(request.url, request.method, request.headers, request.body,
                                std::nullopt, nullptr, [&, kind = request.kind,
                                               authorization = request.headers["Authorization"]](
                                                  SecurityCheckResult result) {
                                    std::lock_guard lock(mutex);
                                    alerts += result.alerts.size();
                                    if (!result.alerts.empty()) {
                                        // Counted once per request, unlike alerts above: a request
                                        // with three alerts adds 3 to alerts but 1 here and 1 to
                                        // its kind.
                                        ++requestsWithAlerts;
                                        ++byKind[kind];
                                    }
                                    if (result.shouldBlock) ++blocked;
                                    for (const SecurityAlert& alert : result.alerts) {
                                        const std::string source = alert.source.value_or("?");
                                        ++bySource[source];
                                        const std::string matched = alert.matchedValue.value_or("");
                                        // The header name is put in front so that a match that
                                        // includes "Authorization: " is found too. An alert
                                        // without matched text must be left out first, because an
                                        // empty string is found in any string. This is a text
                                        // comparison: a match made elsewhere in the request also
                                        // counts if the same text occurs in the header.
                                        if (!matched.empty() && !authorization.empty() &&
                                            ("Authorization: " + authorization).find(matched) !=
                                                std::string::npos) {
                                            ++fromAuthorization;
                                        }
                                        // try_emplace keeps the first value seen for a source and
                                        // ignores later ones.
                                        example.try_emplace(source, alert.matchedValue.value_or(""));
                                    }
                                });
            if (i % 500 == 0) loop.drain();  // let the session take the findings in
        }
        // The figures below are read without the mutex, so the last callback must have finished
        // first. The loop then runs what the checks posted to it, and the database comes last so
        // that work handed over by those tasks is waited for too.
        filter.waitUntilIdle();
        loop.drain();
        database.waitUntilIdle();

        // Scales the counts to 10,000 requests: 3 alerts in 2,000 requests give a factor of 5 and
        // print as 15.0. The blocked count further down is printed as it is.
        const double per10k = 10'000.0 / static_cast<double>(count);
        std::printf("ordinary requests: %zu (seed %u)\n", count, seed);
        std::printf("false alerts per 10,000 requests: %.1f (target <= 1)\n",
                    static_cast<double>(alerts) * per10k);
        std::printf("requests with an alert per 10,000: %.1f\n",
                    static_cast<double>(requestsWithAlerts) * per10k);
        std::printf("wrongly blocked in block mode: %zu of %zu\n", blocked, count);
        std::printf("alerts on a token in the Authorization header: %zu of %zu\n",
                    fromAuthorization, alerts);
        // The callback fills bySource and example together, so the lookup finds an entry for each
        // source printed. The example is cut to 60 characters to keep the row short.
        for (const auto& [source, n] : bySource) {
            std::printf("  %-50s %6zu   e.g. %.60s\n", source.c_str(), n, example[source].c_str());
        }
        for (const auto& [kind, n] : byKind) {
            std::printf("  requests with alerts, %-20s %6zu\n", kind.c_str(), n);
        }
    }
    // Comes after the inner block, whose end destroys the database, the session and the filter
    // that work in this folder.
    std::filesystem::remove_all(dir);
    return 0;
}
