/*
 * Checks a product page for a newer version and fetches its changelog. Both paths build a file
 * address under the page, refuse anything but http or https with a host, make one GET and hand the
 * result to a function that does no network work itself: decideUpdate() or changelogFrom(). An
 * update check turns each failure into a message for the user, while a changelog that cannot be
 * used is simply absent.
 */
#include "setup/UpdateCheck.h"

#include <chrono>

#include "setup/VersionCompare.h"
#include "platform/AsciiCase.h"
#include "platform/Url.h"
#include "platform/Utf8Text.h"

namespace morvalen::setup {

namespace {

constexpr std::size_t maxVersionLength = 32;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSuffixCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // The last kept character is included, hence the + 1: " 1.2\n" has its first at 1 and last at
    // 3, giving 3 characters.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string underPage(std::string_view productPage, std::string_view file) {
    // One trailing slash is dropped, so pages ending in "/app" and "/app/" both give
    // "/app/version.txt".
    if (productPage.ends_with('/')) productPage.remove_suffix(1);
    std::string url(productPage);
    url += '/';
    url += file;
    return url;
}

HttpClientResult get(const std::string& url, const HttpClientOptions& options) {
    return HttpClient().perform({"GET", url, {}, ""}, options);
}

bool isHtml(const HttpClientResponse& response) {
    const auto type = response.headers.first("Content-Type");
    if (!type) return false;
    const std::string lower = asciiLowercased(*type);
    return lower.starts_with("text/html") || lower.starts_with("application/xhtml");
}

}  // namespace

bool isWebAddress(std::string_view text) {
    const auto url = Url::parse(text);
    return url && (url->scheme == "http" || url->scheme == "https") && url->hasHost();
}

std::string versionFileURL(std::string_view productPage) { return underPage(productPage, "version.txt"); }
std::string changelogURL(std::string_view productPage) { return underPage(productPage, "changelog.txt"); }

std::optional<std::string> versionFromFile(std::string_view body) {
    const std::string_view text = trimmed(body);
    // Measured after trimming, so a final newline does not count towards the limit.
    if (text.empty() || text.size() > maxVersionLength) return std::nullopt;
    std::size_t at = 0;
    // Number pieces joined by single dots.
    while (true) {
        const std::size_t start = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        // Each piece needs a digit: "1.10.2" passes, but "1..2", "1." and "v1.2" stop here.
        if (at == start) return std::nullopt;
        if (at < text.size() && text[at] == '.') {
            ++at;
            continue;
        }
        break;
    }
    if (at == text.size()) return std::string(text);
    // A pre-release or build suffix.
    if (text[at] != '-' && text[at] != '+') return std::nullopt;
    ++at;
    // A bare "1.2-" is refused, whereas "1.2.0-beta.1" passes. A second '+' fails in the loop
    // below, so "1.0-rc1+5" is refused too.
    if (at == text.size()) return std::nullopt;
    for (; at < text.size(); ++at) {
        if (!isSuffixCharacter(text[at])) return std::nullopt;
    }
    return std::string(text);
}

UpdateCheckOutcome decideUpdate(const HttpClientResult& fetch, std::string_view appVersion) {
    // The response may be read only after this test has passed.
    if (!fetch.succeeded()) return {"Update check failed: " + fetch.error};
    if (fetch.response->status != 200) {
        return {"Update check failed: HTTP " + std::to_string(fetch.response->status)};
    }
    const auto latest = versionFromFile(fetch.response->body);
    if (!latest) return {"Could not read version info"};
    // The only outcome that sets the second field to true.
    if (compareVersions(*latest, appVersion)) return {"New version " + *latest + " available!", true};
    return {"You're running the latest version"};
}

std::optional<std::string> changelogFrom(const HttpClientResult& fetch) {
    if (!fetch.succeeded() || fetch.response->status != 200) return std::nullopt;
    const std::string& body = fetch.response->body;
    // Some servers answer a missing file with a web page and status 200, so HTML is refused; an
    // answer without a Content-Type is let through. NUL is valid UTF-8 and needs its own test.
    if (body.empty() || isHtml(*fetch.response) || !isValidUtf8(body) || body.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return body;
}

HttpClientOptions updateFetchOptions(std::shared_ptr<const std::atomic<bool>> cancelled) {
    HttpClientOptions options;
    // A person waits on it with a busy indicator.
    options.timeout = std::chrono::seconds{20};
    options.cancelled = std::move(cancelled);
    return options;
}

UpdateCheckOutcome checkForUpdates(std::string_view productPage, std::string_view appVersion,
                                   const HttpClientOptions& options) {
    const std::string url = versionFileURL(productPage);
    // Tested before get(), so a bad address sends no request.
    if (!isWebAddress(productPage) || !isWebAddress(url)) return {"Invalid update URL"};
    return decideUpdate(get(url, options), appVersion);
}

std::optional<std::string> fetchChangelog(std::string_view productPage, const HttpClientOptions& options) {
    const std::string url = changelogURL(productPage);
    if (!isWebAddress(productPage) || !isWebAddress(url)) return std::nullopt;
    return changelogFrom(get(url, options));
}

}  // namespace morvalen::setup
