#include "setup/CurlDetection.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "setup/CommandRunner.h"
#include "platform/PrivateFiles.h"

namespace morvalen::setup {

namespace {

bool fileExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<CurlLocation> detectCurl(std::string_view searchPath, const CurlPrefixes& prefixes) {
    auto path = findExecutable("curl", searchPath);
    if (!path) return std::nullopt;
    CurlLocation curl{*path, false};
    const std::string text = path->string();
    for (const auto& prefix : prefixes.homebrew) {
        if (text.starts_with(prefix)) curl.isHomebrew = true;
    }
    if (text.find("homebrew") != std::string::npos) curl.isHomebrew = true;
    return curl;
}

std::string curlInfoText(const CurlLocation& curl) {
    return "curl path: " + curl.path.string() + "\nType: " +
           (curl.isHomebrew ? "Homebrew (requires OpenSSL bundle)" : "System (uses the system trust store)");
}

std::optional<std::filesystem::path> curlCaBundle(const std::filesystem::path& curl) {
    const std::filesystem::path folder = curl.parent_path();
    const std::filesystem::path curlConfig = folder / "curl-config";
    if (fileExists(curlConfig)) {
        const CommandResult answer = runCommand({curlConfig.string(), "--ca"});
        if (std::string bundle = trimmed(answer.out); answer.succeeded() && !bundle.empty() && fileExists(bundle)) {
            return std::filesystem::path(bundle);
        }
    }
    const std::filesystem::path prefix = folder.parent_path();
    for (const auto& candidate : {prefix / "etc" / "ca-certificates" / "cert.pem", prefix / "etc" / "openssl@3" / "cert.pem"}) {
        if (fileExists(candidate)) return candidate;
    }
    return std::nullopt;
}

CurlFixResult addRootToCurlBundle(const std::filesystem::path& curl, const std::filesystem::path& certificate,
                                  const std::vector<std::string>& privilegeWrapper) {
    CurlFixResult result;
    const auto bundle = curlCaBundle(curl);
    if (!bundle) {
        result.error = "No CA bundle found for " + curl.string();
        return result;
    }
    result.bundle = *bundle;
    std::string existing;
    if (!readWholeFile(*bundle, existing) && existing.find(kBundleMarker) != std::string::npos) {
        result.outcome = CurlFixResult::Outcome::alreadyPresent;
        return result;
    }
    std::string pem;
    if (const auto error = readWholeFile(certificate, pem)) {
        result.error = "Cannot read " + certificate.string() + ": " + error.message();
        return result;
    }
    std::string addition;
    if (!existing.empty() && existing.back() != '\n') addition += '\n';
    addition += std::string(kBundleMarker) + "\n" + pem;
    if (!addition.ends_with('\n')) addition += '\n';

    if (::access(bundle->c_str(), W_OK) == 0) {
        std::ofstream out(*bundle, std::ios::binary | std::ios::app);
        out << addition;
        out.close();
        if (!out) {
            result.error = "Cannot write " + bundle->string();
            return result;
        }
    } else {
        const CommandResult appended = runCommand(wrapped(privilegeWrapper, {"/usr/bin/tee", "-a", bundle->string()}), addition);
        if (!appended.succeeded()) {
            result.error = appended.failureText();
            return result;
        }
    }
    result.outcome = CurlFixResult::Outcome::added;
    return result;
}

}  // namespace morvalen::setup
