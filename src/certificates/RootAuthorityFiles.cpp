#include "certificates/RootAuthorityFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

#include "certificates/OpenSslError.h"
#include "certificates/PemFiles.h"
#include "platform/PrivateFiles.h"
#include "platform/Utf8Text.h"

namespace morvalen {

namespace {

std::string readText(const std::filesystem::path& file) {
    std::string contents;
    if (const auto error = readWholeFile(file, contents)) {
        throw std::system_error(error, "cannot read " + file.string());
    }
    if (!isValidUtf8(contents)) throw std::runtime_error(file.string() + " is not UTF-8 text");
    return contents;
}

void writeText(const std::filesystem::path& file, const std::string& contents) {
    if (const auto error = writeFileAtomically(file, contents)) {
        throw std::system_error(error, "cannot write " + file.string());
    }
}

}  // namespace

RootAuthority loadRootAuthority(const std::filesystem::path& certificatePath,
                                const std::filesystem::path& keyPath) {
    X509Ptr certificate = certificateFromPem(readText(certificatePath));
    EvpPkeyPtr key = privateKeyFromPem(readText(keyPath));
    // A key left over from another root would sign leaves that chain to nothing.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        throw OpenSslError(keyPath.string() + " does not hold the key of " +
                           certificatePath.string());
    }
    return makeRootAuthority(std::move(certificate), std::move(key));
}

void saveRootAuthority(const RootAuthority& root, const std::filesystem::path& certificatePath,
                       const std::filesystem::path& keyPath) {
    writeText(certificatePath, certificateToPem(*root.certificate));
    writeText(keyPath, privateKeyToPem(*root.key));
}

std::optional<unsigned> restrictToOwner(const std::filesystem::path& keyFile) {
    struct stat info {};
    if (::stat(keyFile.c_str(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot examine " + keyFile.string());
    }
    const unsigned mode = info.st_mode & 07777U;
    if ((mode & 077U) == 0) return std::nullopt;
    if (::chmod(keyFile.c_str(), S_IRUSR | S_IWUSR) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot restrict " + keyFile.string());
    }
    return mode;
}

std::string octalMode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}

}  // namespace morvalen
