#include "platform/CredentialStore.h"

#include <memory>

#include <libsecret/secret.h>

#include "platform/Logger.h"

namespace morvalen {

namespace {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Secrets from libsecret are wiped before they are freed.
struct SecretTextDeleter {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretTextPtr = std::unique_ptr<gchar, SecretTextDeleter>;

// Our own schema, so items are found by exactly these two attributes and nothing else matches.
const SecretSchema& credentialSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.morvalen.proxy.credential";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return schema;
}

std::string describe(const ErrorPtr& error) {
    return error && error->message != nullptr ? error->message : "unknown error";
}

}  // namespace

CredentialStore::CredentialStore(Backend backend)
    : useSecretService_(backend == Backend::secretService) {}

bool CredentialStore::persistsCredentials() const {
    const std::lock_guard lock(mutex_);
    return useSecretService_;
}

void CredentialStore::switchToMemoryLocked(const std::string& reason) {
    useSecretService_ = false;
    printLine("[CredentialStore] No Secret Service available (" + reason +
              "); credentials are kept in memory for this run only");
}

std::optional<std::string> CredentialStore::read(std::string_view service,
                                                 std::string_view account) {
    const std::lock_guard lock(mutex_);
    const std::string serviceText(service);
    const std::string accountText(account);
    if (useSecretService_) {
        GError* rawError = nullptr;
        SecretTextPtr secret(secret_password_lookup_sync(
            &credentialSchema(), nullptr, &rawError, "service", serviceText.c_str(), "account",
            accountText.c_str(), nullptr));
        const ErrorPtr error(rawError);
        if (!error) {
            if (!secret) return std::nullopt;
            return std::string(secret.get());
        }
        switchToMemoryLocked(describe(error));
    }
    const auto found = memory_.find({serviceText, accountText});
    if (found == memory_.end()) return std::nullopt;
    return found->second;
}

bool CredentialStore::save(std::string_view service, std::string_view account,
                           std::string_view secret) {
    const std::lock_guard lock(mutex_);
    const std::string serviceText(service);
    const std::string accountText(account);
    const std::string secretText(secret);
    if (useSecretService_) {
        const std::string label = "Morvalen Proxy: " + serviceText + " (" + accountText + ")";
        GError* rawError = nullptr;
        const gboolean stored = secret_password_store_sync(
            &credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secretText.c_str(),
            nullptr, &rawError, "service", serviceText.c_str(), "account", accountText.c_str(),
            nullptr);
        const ErrorPtr error(rawError);
        if (stored && !error) return true;
        switchToMemoryLocked(describe(error));
    }
    memory_[{serviceText, accountText}] = secretText;
    return true;
}

bool CredentialStore::remove(std::string_view service, std::string_view account) {
    const std::lock_guard lock(mutex_);
    const std::string serviceText(service);
    const std::string accountText(account);
    if (useSecretService_) {
        GError* rawError = nullptr;
        // False without an error means there was no such item, which is what the caller wants.
        secret_password_clear_sync(&credentialSchema(), nullptr, &rawError, "service",
                                   serviceText.c_str(), "account", accountText.c_str(), nullptr);
        const ErrorPtr error(rawError);
        if (!error) return true;
        switchToMemoryLocked(describe(error));
        // An item kept by the Secret Service in an earlier run may still be there.
        memory_.erase({serviceText, accountText});
        return false;
    }
    memory_.erase({serviceText, accountText});
    return true;
}

}  // namespace morvalen
