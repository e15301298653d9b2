#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "setup/CommandRunner.h"
#include "setup/TrustStores.h"
#include "support/TempDir.h"

namespace morvalen::test {

// Trust stores that belong to the test, under `base`: a system
// folder and bundle, a Chromium NSS database path (not created yet) and a Firefox profile folder
// with one real NSS profile. update-ca-certificates cannot be pointed at a private folder, so the
// update command is a script that does its job here: it concatenates the folder's .crt files
// into the bundle. No privilege wrapper.
class ThrowAwayStores {
public:
    explicit ThrowAwayStores(std::filesystem::path base) : base_(std::move(base)) {
        std::filesystem::create_directories(systemFolder());
        const auto script = base_ / "update-bundle";
        writeText(script,
                  "#!/bin/sh\n"
                  "# Builds the bundle from the folder's certificates, as update-ca-certificates does.\n"
                  ": > \"$2\"\n"
                  "for certificate in \"$1\"/*.crt; do\n"
                  "  [ -f \"$certificate\" ] && cat \"$certificate\" >> \"$2\"\n"
                  "done\n"
                  "exit 0\n");
        ::chmod(script.c_str(), 0755);
        config.systemFolder = systemFolder();
        config.systemBundle = base_ / "ca-certificates.crt";
        config.updateCommand = {script.string(), systemFolder().string(), config.systemBundle.string()};
        config.privilegeWrapper = {};
        config.chromiumDatabase = base_ / "home" / ".pki" / "nssdb";
        config.firefoxProfileFolders = {base_ / "home" / ".mozilla" / "firefox"};
        const auto profile = config.firefoxProfileFolders[0] / "abcd1234.default-release";
        std::filesystem::create_directories(profile);
        setup::runCommand({"certutil", "-N", "-d", "sql:" + profile.string(), "--empty-password"});
        writeText(config.systemBundle, "");
    }

    std::filesystem::path systemFolder() const { return base_ / "local-ca-certificates"; }
    // Makes privileged commands fail as a dismissed pkexec prompt does.
    void refusePrivilege() {
        const auto refusing = base_ / "refusing-pkexec";
        writeText(refusing,
                  "#!/bin/sh\necho 'Error executing command as another user: Request dismissed' >&2\nexit 126\n");
        ::chmod(refusing.c_str(), 0755);
        config.privilegeWrapper = {refusing.string()};
    }

    // Makes privileged commands fail as pkexec does when no polkit agent runs.
    void withoutPolkitAgent() {
        const auto agentless = base_ / "agentless-pkexec";
        writeText(agentless,
                  "#!/bin/sh\necho 'Error getting authority: Error initializing authority: Could not connect: "
                  "No such file or directory' >&2\nexit 127\n");
        ::chmod(agentless.c_str(), 0755);
        config.privilegeWrapper = {agentless.string()};
    }

    setup::TrustStoreConfig config;

private:
    std::filesystem::path base_;
};

}  // namespace morvalen::test
