#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

namespace morvalen::setup {

// What the about window shows once an update check has finished.
struct UpdateCheckOutcome {
    std::string message;
    // A newer version was found: the product page should be opened in the browser.
    bool openProductPage = false;
};

// True for an absolute http:// or https:// address with a host.
bool isWebAddress(std::string_view text);
// "<page>/version.txt" and "<page>/changelog.txt" (one trailing "/" of the page is dropped).
std::string versionFileURL(std::string_view productPage);
std::string changelogURL(std::string_view productPage);

// The version a version file announces: its text trimmed of white space, when that is a version
// ("1.2", "1.10.0", "2.0.0-rc1", "1.4+build.7"): number pieces joined by single dots, optionally
// followed by "-" or "+" and letters, digits, dots or dashes; at most 32 characters. Anything
// else (an HTML page, a sentence, binary bytes) is not read as a version.
std::optional<std::string> versionFromFile(std::string_view body);

// The message for a finished fetch of the version file. Only a 200 answer is read; any other
// status, and a failed fetch, reports "Update check failed: ..." so that an error page whose
// text happens to hold a number is never taken for a release.
UpdateCheckOutcome decideUpdate(const HttpClientResult& fetch, std::string_view appVersion);
// The change log a finished fetch delivered: the body of a 200 answer that is UTF-8 text (not
// an HTML page); nothing otherwise.
std::optional<std::string> changelogFrom(const HttpClientResult& fetch);

// Timeouts and cancellation for the two fetches below; the platform's proxy settings apply.
HttpClientOptions updateFetchOptions(std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);

// Blocking (run them on a worker): fetch "<page>/version.txt" and compare it with the running
// version; fetch "<page>/changelog.txt". An address that is not a web address reports
// "Invalid update URL" (or no change log) without a fetch.
UpdateCheckOutcome checkForUpdates(std::string_view productPage, std::string_view appVersion,
                                   const HttpClientOptions& options = updateFetchOptions());
std::optional<std::string> fetchChangelog(std::string_view productPage,
                                          const HttpClientOptions& options = updateFetchOptions());

}  // namespace morvalen::setup
