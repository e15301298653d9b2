#include "certificates/CertificateManager.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include "certificates/CertificateBuilder.h"
#include "certificates/LeafTlsContext.h"
#include "certificates/RootAuthorityFiles.h"
#include "platform/DataFolder.h"
#include "platform/Log.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"CertificateManager"};

bool fileExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

}  // namespace

CertificateManager::CertificateManager(std::filesystem::path dataFolder, std::size_t leafCapacity)
    : certificatePath_(dataFolder / "ca-cert.pem"),
      keyPath_(dataFolder / "ca-key.pem"),
      leafCapacity_(std::max<std::size_t>(leafCapacity, 1)) {
    if (auto root = loadOrGenerateRootCA(dataFolder)) {
        rootCA_ = std::make_shared<const RootAuthority>(std::move(*root));
    }
}

std::optional<RootAuthority> CertificateManager::loadOrGenerateRootCA(
    const std::filesystem::path& dataFolder) {
    try {
        DataFolder::ensureExists(dataFolder);
    } catch (const std::filesystem::filesystem_error&) {
        // Writing the files below fails too and reports why.
    }
    if (fileExists(certificatePath_) && fileExists(keyPath_)) {
        try {
            if (const auto widerMode = restrictToOwner(keyPath_)) {
                kLog.status("Made " + keyPath_.string() + " readable by its owner only (its mode was " +
                            octalMode(*widerMode) + ")");
            }
        } catch (const std::exception& error) {
            // The root still works; the user is told that its key is exposed.
            kLog.status(std::string("Failed to restrict the root's key file: ") + error.what());
        }
        try {
            RootAuthority root = loadRootAuthority(certificatePath_, keyPath_);
            kLog.status("Loaded existing root CA from " + certificatePath_.string());
            return root;
        } catch (const std::exception& error) {
            kLog.status(std::string("Failed to load CA, generating new: ") + error.what());
        }
    }
    // Devices may trust the old root: its files are kept, never written over.
    for (const auto& file : {certificatePath_, keyPath_}) {
        if (!fileExists(file)) continue;
        try {
            const auto aside = DataFolder::keepAside(file);
            kLog.status("Kept the old " + file.filename().string() + " as " + aside.string() +
                        "; devices that trusted the old root must trust the new one");
        } catch (const std::exception& error) {
            kLog.status(std::string("Failed to generate root CA: ") + error.what());
            return std::nullopt;
        }
    }
    return generateAndSaveRootCA();
}

std::string CertificateManager::installHint(const std::filesystem::path& certificate) {
    return "Install CA: sudo cp \"" + certificate.string() +
           "\" /usr/local/share/ca-certificates/morvalen-proxy.crt && sudo update-ca-certificates";
}

RootAuthority CertificateManager::makeAndSaveRoot() {
    EvpPkeyPtr key = generateP256Key();
    X509Ptr certificate = buildRootCertificate(*key, std::time(nullptr));
    RootAuthority root = makeRootAuthority(std::move(certificate), std::move(key));
    saveRootAuthority(root, certificatePath_, keyPath_);
    kLog.status("Generated new root CA at " + certificatePath_.string());
    kLog.status(installHint(certificatePath_));
    return root;
}

std::optional<RootAuthority> CertificateManager::generateAndSaveRootCA() {
    try {
        return makeAndSaveRoot();
    } catch (const std::exception& error) {
        kLog.status(std::string("Failed to generate root CA: ") + error.what());
        return std::nullopt;
    }
}

std::optional<std::string> CertificateManager::replaceRoot() {
    std::shared_ptr<const RootAuthority> fresh;
    try {
        DataFolder::ensureExists(certificatePath_.parent_path());
        fresh = std::make_shared<const RootAuthority>(makeAndSaveRoot());
    } catch (const std::exception& error) {
        const std::string failure = std::string("Failed to generate root CA: ") + error.what();
        kLog.status(failure);
        return failure;
    }
    std::lock_guard guard(lock_);
    rootCA_ = std::move(fresh);
    hostCertificates_.clear();
    recency_.clear();
    return std::nullopt;
}

std::shared_ptr<const RootAuthority> CertificateManager::currentRoot() const {
    std::lock_guard guard(lock_);
    return rootCA_;
}

X509Ptr CertificateManager::rootCertificate() const {
    const auto root = currentRoot();
    if (!root || X509_up_ref(root->certificate.get()) != 1) return nullptr;
    return X509Ptr(root->certificate.get());
}

HostCertificateResult CertificateManager::generateHostCertificate(std::string_view host) {
    const std::string key(host);
    {
        std::lock_guard guard(lock_);
        if (auto found = hostCertificates_.find(key); found != hostCertificates_.end()) {
            recency_.splice(recency_.begin(), recency_, found->second.recency);
            return {found->second.certificate, std::nullopt, {}};
        }
    }
    const auto root = currentRoot();
    if (!root) {
        return {nullptr, CertificateError::noRootCA,
                std::string(certificateErrorName(CertificateError::noRootCA))};
    }
    std::shared_ptr<const HostCertificate> issued;
    try {
        // Made outside the lock so that other hosts are not held up; when two first requests
        // race, the first one stored wins and both callers get it.
        issued = issue(host, *root);
    } catch (const std::exception& error) {
        return {nullptr, CertificateError::generationFailed, error.what()};
    }
    std::lock_guard guard(lock_);
    // The root was replaced meanwhile: this leaf serves its caller but is not kept.
    if (rootCA_ != root) return {std::move(issued), std::nullopt, {}};
    const auto [entry, added] = hostCertificates_.try_emplace(key, CachedLeaf{std::move(issued), {}});
    if (added) {
        recency_.push_front(key);
        entry->second.recency = recency_.begin();
        if (hostCertificates_.size() > leafCapacity_) {
            // Connections still using the evicted leaf hold their own reference to it.
            hostCertificates_.erase(recency_.back());
            recency_.pop_back();
        }
    }
    return {entry->second.certificate, std::nullopt, {}};
}

std::shared_ptr<const HostCertificate> CertificateManager::issue(std::string_view host,
                                                                 const RootAuthority& root) {
    EvpPkeyPtr key = generateP256Key();
    X509Ptr certificate = buildLeafCertificate(host, *key, root, std::time(nullptr));
    std::shared_ptr<SSL_CTX> tlsContext = makeLeafTlsContext(*certificate, *key);
    return std::make_shared<const HostCertificate>(
        HostCertificate{std::move(certificate), std::move(key), std::move(tlsContext)});
}

std::optional<std::filesystem::path> CertificateManager::getRootCAPath() const {
    if (fileExists(certificatePath_)) return certificatePath_;
    return std::nullopt;
}

}  // namespace morvalen
