#include "platform/CredentialStore.h"

#include <memory>

#include <libsecret/secret.h>

#include "platform/Log.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"CredentialStore"};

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

CredentialStore::CredentialStore(Backend backend, std::filesystem::path fallbackFile)
    : fallbackFile_(backend == Backend::memoryOnly ? std::filesystem::path() : std::move(fallbackFile)),
      place_(backend == Backend::secretService ? Place::secretService : Place::memory) {}

CredentialStore::~CredentialStore() = default;

std::filesystem::path CredentialStore::fallbackFileBeside(const std::filesystem::path& settingsFile) {
    return settingsFile.parent_path() / "credentials.json";
}

void CredentialStore::save(std::string_view service, std::string_view account,
                           std::string_view secret) {
    queue_.async([this, service = std::string(service), account = std::string(account),
                  secret = std::string(secret)] { saveHere(service, account, secret); });
}

void CredentialStore::remove(std::string_view service, std::string_view account) {
    queue_.async([this, service = std::string(service), account = std::string(account)] {
        removeHere(service, account);
    });
}

void CredentialStore::read(std::string_view service, std::string_view account,
                           MainQueue& mainQueue, ReadCompletion completion) {
    queue_.async([this, service = std::string(service), account = std::string(account),
                  &mainQueue, completion = std::move(completion)]() mutable {
        mainQueue.post([secret = readHere(service, account),
                        completion = std::move(completion)]() mutable {
            completion(std::move(secret));
        });
    });
}

void CredentialStore::perform(std::function<void()> work) { queue_.async(std::move(work)); }

void CredentialStore::waitUntilIdle() { queue_.waitUntilIdle(); }

std::optional<std::string> CredentialStore::readBlocking(std::string_view service,
                                                         std::string_view account) {
    return performBlocking([this, service = std::string(service), account = std::string(account)] {
        return readHere(service, account);
    });
}

bool CredentialStore::saveBlocking(std::string_view service, std::string_view account,
                                   std::string_view secret) {
    return performBlocking([this, service = std::string(service), account = std::string(account),
                    secret = std::string(secret)] { return saveHere(service, account, secret); });
}

bool CredentialStore::removeBlocking(std::string_view service, std::string_view account) {
    return performBlocking([this, service = std::string(service), account = std::string(account)] {
        return removeHere(service, account);
    });
}

CredentialFile::Items& CredentialStore::fileItems() {
    if (!items_) {
        items_ = fallbackFile_.empty() ? CredentialFile::Items{} : CredentialFile(fallbackFile_).load();
    }
    return *items_;
}

void CredentialStore::writeFile() {
    if (fallbackFile_.empty() || place_.load() == Place::memory) return;
    const auto error = CredentialFile(fallbackFile_).save(fileItems());
    if (!error) return;
    kLog.status("[CredentialStore] Cannot write " + fallbackFile_.string() + " (" + error.message() +
                "); credentials are kept in memory for this run only");
    if (place_.load() == Place::file) place_.store(Place::memory);
}

void CredentialStore::switchAway(const std::string& reason) {
    if (fallbackFile_.empty()) {
        place_.store(Place::memory);
        kLog.status("[CredentialStore] No Secret Service available (" + reason +
                    "); credentials are kept in memory for this run only");
        return;
    }
    place_.store(Place::file);
    fileItems();
    kLog.status("[CredentialStore] No Secret Service available (" + reason +
                "); credentials are kept in " + fallbackFile_.string() + " (readable by you only)");
}

std::optional<std::string> CredentialStore::readHere(const std::string& service,
                                                     const std::string& account) {
    if (place_.load() == Place::secretService) {
        GError* rawError = nullptr;
        SecretTextPtr secret(secret_password_lookup_sync(&credentialSchema(), nullptr, &rawError,
                                                         "service", service.c_str(), "account",
                                                         account.c_str(), nullptr));
        const ErrorPtr error(rawError);
        if (!error && secret) return std::string(secret.get());
        // Without an error the item may still be in the file, kept by a run without a
        // Secret Service.
        if (error) switchAway(describe(error));
    }
    const auto& items = fileItems();
    const auto found = items.find({service, account});
    if (found == items.end()) return std::nullopt;
    return found->second;
}

bool CredentialStore::saveHere(const std::string& service, const std::string& account,
                               const std::string& secret) {
    if (place_.load() == Place::secretService) {
        const std::string label = "Morvalen Proxy: " + service + " (" + account + ")";
        GError* rawError = nullptr;
        const gboolean stored = secret_password_store_sync(
            &credentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
            &rawError, "service", service.c_str(), "account", account.c_str(), nullptr);
        const ErrorPtr error(rawError);
        if (stored && !error) {
            // One place per item: an older copy in the file would outlive a later removal.
            if (fileItems().erase({service, account}) > 0) writeFile();
            return true;
        }
        switchAway(describe(error));
    }
    fileItems()[{service, account}] = secret;
    writeFile();
    return true;
}

bool CredentialStore::removeHere(const std::string& service, const std::string& account) {
    bool removedEverywhere = true;
    if (place_.load() == Place::secretService) {
        GError* rawError = nullptr;
        // False without an error means there was no such item, which is what the caller wants.
        secret_password_clear_sync(&credentialSchema(), nullptr, &rawError, "service",
                                   service.c_str(), "account", account.c_str(), nullptr);
        const ErrorPtr error(rawError);
        if (error) {
            switchAway(describe(error));
            // An item kept by the Secret Service in an earlier run may still be there.
            removedEverywhere = false;
        }
    }
    if (fileItems().erase({service, account}) > 0) writeFile();
    return removedEverywhere;
}

}  // namespace morvalen
