#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvalen {

// The keychain: generic-password items (service + account -> secret) kept by the Secret Service
// (GNOME Keyring, KWallet) through libsecret.
//
// When no Secret Service answers, or a call to it fails, the store switches for the rest of the
// run to a map in memory and prints one line saying so; secrets are then lost at exit. They are
// never written anywhere else. Keep one instance per process and share it, so that every user sees
// the same in-memory secrets and the line is printed once.
//
// Calls block on D-Bus round trips: call them off the main thread. Thread-safe.
class CredentialStore {
public:
    enum class Backend {
        secretService,  // the Secret Service, falling back to memory when it fails
        memoryOnly,     // never contacts a Secret Service (headless runs that must not prompt)
    };

    explicit CredentialStore(Backend backend = Backend::secretService);
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    std::optional<std::string> read(std::string_view service, std::string_view account);
    // True when the secret is kept (in memory only, when persistsCredentials() is false).
    bool save(std::string_view service, std::string_view account, std::string_view secret);
    // True when no item is left; removing a missing item succeeds. False when the Secret Service
    // failed, since an item it kept in an earlier run may still be there.
    bool remove(std::string_view service, std::string_view account);

    // True while secrets go to the Secret Service, i.e. survive this run.
    bool persistsCredentials() const;

private:
    using Key = std::pair<std::string, std::string>;

    void switchToMemoryLocked(const std::string& reason);

    mutable std::mutex mutex_;
    bool useSecretService_;
    std::map<Key, std::string> memory_;  // used once useSecretService_ is false
};

}  // namespace morvalen
