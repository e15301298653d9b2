#include "setup/InstallCommand.h"

namespace morvalen::setup {

std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string installCommand(const std::filesystem::path& certificate, const TrustStoreConfig& config) {
    if (certificate.empty()) return "Certificate not generated yet";
    const std::string source = shellQuoted(certificate.string());
    // certutil -A fails with SEC_ERROR_BAD_DATABASE where Chromium's database was never made.
    return "sudo install -m 0644 " + source + " " + shellQuoted(config.systemFile().string()) +
           " && sudo update-ca-certificates && mkdir -p ~/.pki/nssdb && "
           "{ [ -f ~/.pki/nssdb/cert9.db ] || certutil -d sql:$HOME/.pki/nssdb -N --empty-password; } && "
           "certutil -d sql:$HOME/.pki/nssdb -A -t C,, -n " + shellQuoted(config.nickname) + " -i " + source;
}

std::string postUrlFor(const std::string& testUrl) {
    if (testUrl.ends_with("/get")) return testUrl.substr(0, testUrl.size() - 3) + "post";
    return testUrl;
}

std::string curlPostTestCommand(std::uint16_t port, const std::string& testUrl) {
    return "curl -x http://127.0.0.1:" + std::to_string(port) + " -X POST " + shellQuoted(postUrlFor(testUrl)) +
           " -H 'Content-Type: application/json' -d '{\"test\":\"data\"}'";
}

std::string curlGetTestCommand(std::string_view curl, std::uint16_t port, const std::string& testUrl,
                               const std::filesystem::path& caCertificate) {
    std::string command = std::string(curl) + " -x http://127.0.0.1:" + std::to_string(port);
    if (!caCertificate.empty()) command += " --cacert " + shellQuoted(caCertificate.string());
    return command + " " + shellQuoted(testUrl);
}

}  // namespace morvalen::setup
