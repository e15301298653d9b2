#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "setup/TrustStores.h"

namespace morvalen::setup {

// `text` as one shell word: in single quotes, with each single quote written as '\''. For
// commands shown to the user to paste; the program itself never runs a shell.
std::string shellQuoted(std::string_view text);

// The commands that trust the root by hand: copy it into the system store and rebuild the
// bundle (with sudo), then add it to Chromium's NSS database (made first when missing).
// "Certificate not generated yet"
// for an empty path.
std::string installCommand(const std::filesystem::path& certificate, const TrustStoreConfig& config);

// The curl lines of the setup page, through the proxy at 127.0.0.1:`port`.
std::string curlPostTestCommand(std::uint16_t port, const std::string& testUrl);
std::string curlGetTestCommand(std::string_view curl, std::uint16_t port, const std::string& testUrl,
                               const std::filesystem::path& caCertificate = {});

// The echo service's POST address beside its GET address ("https://httpbin.org/get" gives
// "https://httpbin.org/post"); other addresses are used as they are.
std::string postUrlFor(const std::string& testUrl);

}  // namespace morvalen::setup
