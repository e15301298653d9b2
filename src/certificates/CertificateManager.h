#pragma once

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "certificates/CertificateError.h"
#include "certificates/OpenSslHandles.h"
#include "certificates/RootAuthority.h"

namespace morvalen {

// A leaf issued for one host, with the TLS server context that presents it. Never changed once
// made, so it is shared freely between connections and threads.
struct HostCertificate {
    X509Ptr certificate;
    EvpPkeyPtr privateKey;  // a fresh P-256 key of this host's own
    std::shared_ptr<SSL_CTX> tlsContext;
};

struct HostCertificateResult {
    std::shared_ptr<const HostCertificate> certificate;  // set on success
    std::optional<CertificateError> error;               // set on failure
    std::string errorDescription;  // "noRootCA", or what failed while building the leaf

    explicit operator bool() const { return certificate != nullptr; }
};

// The proxy's private certificate authority: one self-signed root kept as ca-cert.pem and
// ca-key.pem in the data folder, and a leaf per intercepted host, made on first use and kept in
// memory for the most recently used hosts (1,000 by default), so a client that visits endless
// names does not grow the process without end.
class CertificateManager {
public:
    // Loads the root from `dataFolder`, or makes and saves a new one when the files are missing,
    // unreadable or do not belong together; a file that was there is first renamed to
    // "<name>.corrupt-<time>". A key file that others may read is first made the owner's alone.
    // Prints what it did. The program's core makes the one instance over its data folder.
    explicit CertificateManager(std::filesystem::path dataFolder, std::size_t leafCapacity = 1000);
    CertificateManager(const CertificateManager&) = delete;
    CertificateManager& operator=(const CertificateManager&) = delete;

    // The leaf for `host`, exactly as given (letter case matters). Safe from any thread; every
    // caller asking for one host gets the same leaf, even when the first requests race.
    HostCertificateResult generateHostCertificate(std::string_view host);

    // ca-cert.pem when that file exists; creates nothing.
    std::optional<std::filesystem::path> getRootCAPath() const;

    // The line that tells how to make this system trust the root.
    static std::string installHint(const std::filesystem::path& certificate);

    // Makes a new root at once, written over ca-cert.pem and ca-key.pem (each replaced whole, so
    // a reader sees the old file or the new one), and drops every leaf of the old root: tunnels
    // opened from now on are signed by the new root. Safe from any thread. Returns why it failed;
    // the old root stays in use then.
    std::optional<std::string> replaceRoot();

    // The root in use (a reference of the caller's own), or nullptr when it could be neither
    // loaded nor generated.
    X509Ptr rootCertificate() const;

private:
    std::optional<RootAuthority> loadOrGenerateRootCA(const std::filesystem::path& dataFolder);
    std::optional<RootAuthority> generateAndSaveRootCA();
    // Throws what failed.
    RootAuthority makeAndSaveRoot();
    std::shared_ptr<const RootAuthority> currentRoot() const;
    static std::shared_ptr<const HostCertificate> issue(std::string_view host, const RootAuthority& root);

    std::filesystem::path certificatePath_;
    std::filesystem::path keyPath_;

    struct CachedLeaf {
        std::shared_ptr<const HostCertificate> certificate;
        std::list<std::string>::iterator recency;
    };
    const std::size_t leafCapacity_;
    mutable std::mutex lock_;  // guards rootCA_, hostCertificates_ and recency_
    std::shared_ptr<const RootAuthority> rootCA_;  // replaced whole; leaves being made keep theirs
    std::unordered_map<std::string, CachedLeaf> hostCertificates_;
    std::list<std::string> recency_;  // most recently used host first
};

}  // namespace morvalen
