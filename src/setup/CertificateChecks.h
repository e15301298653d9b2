#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvalen::setup {

// True when the certificate in `certificatePem` verifies against the roots in `bundleFile` (a
// PEM bundle such as /etc/ssl/certs/ca-certificates.crt): the way TLS clients that read the
// system store will judge it. False when either cannot be read.
bool bundleTrusts(const std::filesystem::path& bundleFile, std::string_view certificatePem);

// True when `pemText` (one or more PEM blocks, as certutil -a prints them) holds the very
// certificate of `certificatePem`.
bool pemTextHolds(std::string_view pemText, std::string_view certificatePem);

}  // namespace morvalen::setup
