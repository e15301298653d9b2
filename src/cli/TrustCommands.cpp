#include "cli/TrustCommands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "certificates/CertificateManager.h"
#include "cli/CommandArguments.h"
#include "cli/OutputLine.h"
#include "platform/DataFolder.h"
#include "platform/PrivateFiles.h"
#include "setup/CertificateChecks.h"
#include "setup/CurlDetection.h"
#include "setup/InstallCommand.h"
#include "setup/TrustStores.h"

namespace morvalen::cli {

namespace {

constexpr std::string_view kUsage =
    "Usage: morvalen-proxy trust check|install|remove\n"
    "\n"
    "check    says which stores trust the proxy's root certificate (~/.morvalen-proxy/ca-cert.pem):\n"
    "         the system store, the NSS databases of Chromium and Firefox, and Homebrew's curl\n"
    "         when that is the curl on PATH. Exits 0 only when the system store trusts it.\n"
    "install  trusts the root (made first when the proxy has not run yet): the system store\n"
    "         through pkexec (directly when run as root), the NSS databases with certutil,\n"
    "         and the CA bundle of Homebrew's curl.\n"
    "remove   removes the root from the system store and the NSS databases; the files in the\n"
    "         data folder stay.\n";

int usageError(const std::string& message) {
    std::cerr << "morvalen-proxy trust: " << message << "\n\n" << kUsage;
    return 2;
}

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

setup::TrustStoreConfig storesOfThisMachine() {
    auto config = setup::TrustStoreConfig::linuxDefaults(homeFolder());
    // An administrator changes the system store directly: pkexec would ask for nothing.
    if (::geteuid() == 0) config.privilegeWrapper.clear();
    return config;
}

std::optional<setup::CurlLocation> homebrewCurl() {
    const char* path = std::getenv("PATH");
    auto curl = setup::detectCurl(path != nullptr ? path : "");
    if (!curl || !curl->isHomebrew) return std::nullopt;
    return curl;
}

std::filesystem::path rootFile() { return DataFolder::path() / "ca-cert.pem"; }

int check() {
    const auto certificate = rootFile();
    if (!std::filesystem::exists(certificate)) {
        std::cerr << "No root certificate yet: " << certificate.string()
                  << " is made when the proxy first starts (or by `trust install`)\n";
        return 1;
    }
    const auto report = setup::checkTrust(storesOfThisMachine(), certificate);
    for (const auto& store : report.stores) {
        printOutputLine(store.name + ": " + (store.trusted ? "trusted" : "not trusted"));
    }
    if (const auto curl = homebrewCurl()) {
        const auto bundle = setup::curlCaBundle(curl->path);
        std::string pem;
        const bool trusted = bundle && !readWholeFile(certificate, pem) && setup::bundleTrusts(*bundle, pem);
        printOutputLine("Homebrew curl (" + curl->path.string() + "): " + (trusted ? "trusted" : "not trusted"));
    }
    return report.systemTrusts ? 0 : 1;
}

void explainFailure(const setup::TrustActionResult& result, const setup::TrustStoreConfig& stores,
                    const std::filesystem::path& certificate) {
    std::cerr << "Failed: " << result.error << "\n";
    if (result.noPasswordPrompt || ::geteuid() != 0) {
        std::cerr << "By hand:\n" << setup::installCommand(certificate, stores) << "\n";
    }
}

int install() {
    const auto folder = DataFolder::path();
    // Loads the root, or makes it as the proxy would at its first start.
    const CertificateManager certificates(folder);
    const auto certificate = certificates.getRootCAPath();
    if (!certificate) {
        std::cerr << "No root certificate could be made in " << folder.string() << "\n";
        return 1;
    }
    const auto stores = storesOfThisMachine();
    const auto result = setup::trustRoot(stores, *certificate);
    for (const auto& store : result.trustedStores) std::cerr << "Trusted in " << store << "\n";
    if (!result.succeeded) {
        explainFailure(result, stores, *certificate);
        return 1;
    }
    std::cerr << "Trusted in the system store\n";
    if (const auto curl = homebrewCurl()) {
        const auto fixed = setup::addRootToCurlBundle(curl->path, *certificate, stores.privilegeWrapper);
        switch (fixed.outcome) {
            case setup::CurlFixResult::Outcome::added:
                std::cerr << "Added to Homebrew curl's bundle " << fixed.bundle.string() << "\n";
                break;
            case setup::CurlFixResult::Outcome::alreadyPresent:
                std::cerr << "Homebrew curl's bundle " << fixed.bundle.string() << " has it already\n";
                break;
            case setup::CurlFixResult::Outcome::failed:
                std::cerr << "Homebrew curl's bundle: " << fixed.error << "\n";
                return 1;
        }
    }
    return 0;
}

int remove() {
    const auto result = setup::removeRoot(storesOfThisMachine());
    if (!result.succeeded) {
        std::cerr << "Failed: " << result.error << "\n";
        return 1;
    }
    std::cerr << "Removed the root from the system store and the NSS databases\n";
    return 0;
}

}  // namespace

int runTrustCommand(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && isHelp(arguments[0])) {
        std::cout << kUsage;
        return 0;
    }
    if (arguments.size() != 1) return usageError("expected one of check, install or remove");
    if (arguments[0] == "check") return check();
    if (arguments[0] == "install") return install();
    if (arguments[0] == "remove") return remove();
    return usageError("unknown trust command: " + arguments[0]);
}

}  // namespace morvalen::cli
