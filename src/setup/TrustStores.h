#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvalen::setup {

// Where this machine keeps the roots that clients trust, and the tools that change them. The
// defaults are Debian's; tests give a throw-away folder, bundle and NSS database, an update
// command of their own and no privilege wrapper.
struct TrustStoreConfig {
    // The system store: our root is copied to systemFolder / systemFileName and updateCommand
    // rebuilds systemBundle from it.
    std::filesystem::path systemFolder = "/usr/local/share/ca-certificates";
    std::string systemFileName = "morvalen-proxy.crt";
    std::filesystem::path systemBundle = "/etc/ssl/certs/ca-certificates.crt";
    std::vector<std::string> copyCommand = {"/usr/bin/install", "-m", "0644"};  // + source, target
    std::vector<std::string> deleteCommand = {"/usr/bin/rm", "-f", "--"};       // + file
    std::vector<std::string> updateCommand = {"/usr/sbin/update-ca-certificates"};
    // Put before the commands that change the system store: they need an administrator.
    std::vector<std::string> privilegeWrapper = {"/usr/bin/pkexec"};
    // NSS: Chromium's database (created when missing) and the folders holding Firefox profiles.
    std::string certutil = "certutil";
    std::filesystem::path chromiumDatabase;
    std::vector<std::filesystem::path> firefoxProfileFolders;
    std::string nickname = "Morvalen Proxy Root CA";

    static TrustStoreConfig linuxDefaults(const std::filesystem::path& home);
    std::filesystem::path systemFile() const { return systemFolder / systemFileName; }
};

// One store and whether it trusts the root.
struct StoreTrust {
    std::string name;  // "System", "Chromium", "Firefox (<profile>)"
    bool trusted = false;
};

struct TrustReport {
    bool systemTrusts = false;  // what the page calls trusted
    std::vector<StoreTrust> stores;
    // The names of the stores that trust the root, joined with ", "; empty when none does.
    std::string trustedStoreNames() const;
};

struct TrustActionResult {
    bool succeeded = true;
    std::string error;  // the first failure's text
    // The privilege wrapper could not ask for a password (no polkit agent runs): `error` says
    // so in words a user acts on, and the manual command is the way on.
    bool noPasswordPrompt = false;
    // The stores trusting the root when the action ended ("Chromium", "Firefox (<profile>)"),
    // also when a later store failed.
    std::vector<std::string> trustedStores;
};

// pkexec's complaint when no polkit agent can show a password prompt ("Error getting authority:
// ... Could not connect: ...").
bool lacksPasswordPrompt(std::string_view errorText);
inline constexpr std::string_view kNoPasswordPromptText =
    "No password prompt is available (polkit agent not running). Run this command in a terminal:";

// Checks the system bundle and every NSS database that exists. Reads only.
TrustReport checkTrust(const TrustStoreConfig& config, const std::filesystem::path& certificate);

// Trusts the certificate (never its key) in the NSS databases (Chromium's is created when
// missing) and in the system store (two commands through the privilege wrapper). Stops at the
// first failure; the stores done by then are listed in the result.
TrustActionResult trustRoot(const TrustStoreConfig& config, const std::filesystem::path& certificate);

// Removes our root from every store: our file in the system folder (when it is there) and the
// entries named with our nickname in the NSS databases. Nothing else is touched.
TrustActionResult removeRoot(const TrustStoreConfig& config);

// Deletes ca-cert.pem and ca-key.pem from the data folder (a missing file is no error); the
// rest of the folder stays.
TrustActionResult deleteRootFiles(const std::filesystem::path& dataFolder);

// The NSS databases that exist now: Chromium's, then each Firefox profile with a cert9.db.
struct NssDatabase {
    std::string name;
    std::filesystem::path folder;
};
std::vector<NssDatabase> existingNssDatabases(const TrustStoreConfig& config);

}  // namespace morvalen::setup
