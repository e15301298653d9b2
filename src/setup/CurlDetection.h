#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::setup {

// Where a curl counts as Homebrew's (Linuxbrew's or one under /opt): such a curl reads its own
// OpenSSL CA bundle, not the system store.
struct CurlPrefixes {
    std::vector<std::string> homebrew = {"/home/linuxbrew/.linuxbrew/", "/opt/"};
};

struct CurlLocation {
    std::filesystem::path path;
    bool isHomebrew = false;
};

// The curl the shell would run for `searchPath` (PATH's syntax), or nothing.
std::optional<CurlLocation> detectCurl(std::string_view searchPath, const CurlPrefixes& prefixes = {});

// "curl path: <path>\nType: Homebrew (requires OpenSSL bundle)" or "... System (uses the system trust store)".
std::string curlInfoText(const CurlLocation& curl);

// The CA bundle that curl reads: what `curl-config --ca` beside it says, else
// <prefix>/etc/ca-certificates/cert.pem or <prefix>/etc/openssl@3/cert.pem, the first that exists.
std::optional<std::filesystem::path> curlCaBundle(const std::filesystem::path& curl);

// The line put before our root in a bundle, and what shows it is there already.
inline constexpr std::string_view kBundleMarker = "# Morvalen Proxy Root CA";

struct CurlFixResult {
    enum class Outcome { added, alreadyPresent, failed };
    Outcome outcome = Outcome::failed;
    std::filesystem::path bundle;
    std::string error;
};

// Appends the marker line and the certificate's PEM to the bundle of `curl`, once: a bundle that
// has the marker already is left alone. A bundle the user cannot write is appended to through
// the privilege wrapper (tee -a, the text on its input).
CurlFixResult addRootToCurlBundle(const std::filesystem::path& curl, const std::filesystem::path& certificate,
                                  const std::vector<std::string>& privilegeWrapper);

}  // namespace morvalen::setup
