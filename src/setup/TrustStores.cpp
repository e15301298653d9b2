#include "setup/TrustStores.h"

#include <algorithm>
#include <system_error>

#include "setup/CertificateChecks.h"
#include "setup/CommandRunner.h"
#include "platform/PrivateFiles.h"

namespace morvalen::setup {

namespace {

// certutil deletes one entry per call; an old root left under our nickname makes two.
constexpr int kMaxEntriesPerNickname = 16;

std::string sqlDatabase(const std::filesystem::path& folder) { return "sql:" + folder.string(); }

bool isFolder(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

bool fileExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

TrustActionResult failed(std::string error) {
    TrustActionResult result;
    result.succeeded = false;
    result.error = std::move(error);
    return result;
}

TrustActionResult run(const std::vector<std::string>& argv) {
    const CommandResult result = runCommand(argv);
    if (result.succeeded()) return {};
    return failed(result.failureText());
}

void removeNickname(const TrustStoreConfig& config, const std::filesystem::path& database) {
    for (int i = 0; i < kMaxEntriesPerNickname; ++i) {
        if (!runCommand({config.certutil, "-D", "-d", sqlDatabase(database), "-n", config.nickname}).succeeded()) {
            return;  // none left
        }
    }
}

bool databaseHolds(const TrustStoreConfig& config, const std::filesystem::path& database,
                   const std::string& certificatePem) {
    const CommandResult listed =
        runCommand({config.certutil, "-L", "-d", sqlDatabase(database), "-n", config.nickname, "-a"});
    return listed.succeeded() && pemTextHolds(listed.out, certificatePem);
}

TrustActionResult trustInNss(const TrustStoreConfig& config, const std::filesystem::path& database,
                             const std::filesystem::path& certificate) {
    // An earlier root under our nickname would stay trusted beside the new one.
    removeNickname(config, database);
    return run({config.certutil, "-A", "-d", sqlDatabase(database), "-n", config.nickname, "-t",
                "C,,", "-i", certificate.string()});
}

TrustActionResult ensureChromiumDatabase(const TrustStoreConfig& config) {
    if (fileExists(config.chromiumDatabase / "cert9.db")) return {};
    if (const auto error = createPrivateFolders(config.chromiumDatabase)) {
        return failed("Cannot create " + config.chromiumDatabase.string() + ": " + error.message());
    }
    return run({config.certutil, "-N", "-d", sqlDatabase(config.chromiumDatabase), "--empty-password"});
}

}  // namespace

bool lacksPasswordPrompt(std::string_view errorText) {
    return errorText.find("Error getting authority") != std::string_view::npos ||
           errorText.find("Could not connect") != std::string_view::npos;
}

TrustStoreConfig TrustStoreConfig::linuxDefaults(const std::filesystem::path& home) {
    TrustStoreConfig config;
    config.chromiumDatabase = home / ".pki" / "nssdb";
    config.firefoxProfileFolders = {home / ".mozilla" / "firefox",
                                    home / "snap" / "firefox" / "common" / ".mozilla" / "firefox"};
    return config;
}

std::string TrustReport::trustedStoreNames() const {
    std::string names;
    for (const auto& store : stores) {
        if (!store.trusted) continue;
        if (!names.empty()) names += ", ";
        names += store.name;
    }
    return names;
}

std::vector<NssDatabase> existingNssDatabases(const TrustStoreConfig& config) {
    std::vector<NssDatabase> databases;
    if (fileExists(config.chromiumDatabase / "cert9.db")) databases.push_back({"Chromium", config.chromiumDatabase});
    for (const auto& folder : config.firefoxProfileFolders) {
        if (!isFolder(folder)) continue;
        std::error_code error;
        std::vector<std::filesystem::path> profiles;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (fileExists(entry.path() / "cert9.db")) profiles.push_back(entry.path());
        }
        std::sort(profiles.begin(), profiles.end());
        for (const auto& profile : profiles) {
            databases.push_back({"Firefox (" + profile.filename().string() + ")", profile});
        }
    }
    return databases;
}

TrustReport checkTrust(const TrustStoreConfig& config, const std::filesystem::path& certificate) {
    TrustReport report;
    std::string pem;
    if (readWholeFile(certificate, pem)) return report;
    report.systemTrusts = bundleTrusts(config.systemBundle, pem);
    report.stores.push_back({"System", report.systemTrusts});
    for (const auto& database : existingNssDatabases(config)) {
        report.stores.push_back({database.name, databaseHolds(config, database.folder, pem)});
    }
    return report;
}

TrustActionResult trustRoot(const TrustStoreConfig& config, const std::filesystem::path& certificate) {
    std::vector<std::string> trusted;
    auto ended = [&trusted](TrustActionResult result) {
        if (!result.succeeded && lacksPasswordPrompt(result.error)) {
            result.noPasswordPrompt = true;
            result.error = std::string(kNoPasswordPromptText);
        }
        result.trustedStores = trusted;
        return result;
    };
    // Without certutil (libnss3-tools) the browsers' databases are left out; the check says so.
    if (runCommand({config.certutil, "-H"}).started) {
        if (auto created = ensureChromiumDatabase(config); !created.succeeded) return ended(created);
        for (const auto& database : existingNssDatabases(config)) {
            if (auto added = trustInNss(config, database.folder, certificate); !added.succeeded) {
                return ended(added);
            }
            trusted.push_back(database.name);
        }
    }
    std::vector<std::string> copy = config.copyCommand;
    copy.push_back(certificate.string());
    copy.push_back(config.systemFile().string());
    if (auto copied = run(wrapped(config.privilegeWrapper, copy)); !copied.succeeded) return ended(copied);
    auto updated = run(wrapped(config.privilegeWrapper, config.updateCommand));
    if (updated.succeeded) trusted.insert(trusted.begin(), "System");
    return ended(updated);
}

TrustActionResult removeRoot(const TrustStoreConfig& config) {
    for (const auto& database : existingNssDatabases(config)) removeNickname(config, database.folder);
    // Without our file there is nothing to undo, and no reason to ask for a password.
    if (!fileExists(config.systemFile())) return {};
    std::vector<std::string> remove = config.deleteCommand;
    remove.push_back(config.systemFile().string());
    if (auto removed = run(wrapped(config.privilegeWrapper, remove)); !removed.succeeded) return removed;
    return run(wrapped(config.privilegeWrapper, config.updateCommand));
}

TrustActionResult deleteRootFiles(const std::filesystem::path& dataFolder) {
    for (const char* name : {"ca-cert.pem", "ca-key.pem"}) {
        std::error_code error;
        std::filesystem::remove(dataFolder / name, error);
        if (error) return failed("Cannot delete " + (dataFolder / name).string() + ": " + error.message());
    }
    return {};
}

}  // namespace morvalen::setup
