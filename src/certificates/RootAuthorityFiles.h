#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "certificates/RootAuthority.h"

namespace morvalen {

// Reads the root from its PEM files. Throws std::exception with a description when a file cannot
// be read, is not UTF-8 text, holds no valid PEM, or the key does not belong to the certificate.
RootAuthority loadRootAuthority(const std::filesystem::path& certificatePath,
                                const std::filesystem::path& keyPath);

// Writes the certificate, then the key (unencrypted PKCS#8), each atomically and with mode 0600
// from the moment the file exists. Throws std::exception with a description on failure; a
// certificate written before a failed key write stays on disk.
void saveRootAuthority(const RootAuthority& root, const std::filesystem::path& certificatePath,
                       const std::filesystem::path& keyPath);

// Gives `keyFile` mode 0600 when group or others have any access to it. Returns the mode it had
// when it was changed, nothing when it was private already. Throws std::system_error when the
// file cannot be examined or changed.
std::optional<unsigned> restrictToOwner(const std::filesystem::path& keyFile);

// "0644".
std::string octalMode(unsigned mode);

}  // namespace morvalen
