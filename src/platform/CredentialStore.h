#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/CredentialFile.h"
#include "platform/DispatchQueue.h"
#include "platform/MainQueue.h"

namespace morvalen {

// The keychain: generic-password items (service + account -> secret) kept by the Secret Service
// (GNOME Keyring, KWallet) through libsecret.
//
// Every call to the Secret Service blocks on D-Bus round trips, so all of them run on the store's
// own serial queue, in the order they were asked for: save and remove return at once, read hands
// its answer to the main queue. The blocking forms (named so) wait for the queue to reach them;
// they are for start-up and the command line, which have nothing else to do meanwhile, and for
// work run on the queue through perform(). Thread-safe.
//
// When no Secret Service answers, or a call to it fails, the store switches for the rest of the
// run to its fallback file (CredentialFile: 0600, in the config folder, never the settings file)
// and prints one line saying so; without a fallback file, or when the file cannot be written, to
// a map in memory whose secrets are lost at exit. While the Secret Service answers, an item it
// lacks is still read from the file (kept there by a run without it), and an item saved or
// removed leaves the file. Keep one instance per process and share it, so that every user sees
// the same secrets and the line is printed once.
class CredentialStore {
public:
    enum class Backend {
        secretService,  // the Secret Service, falling back as above when it fails
        memoryOnly,     // never contacts a Secret Service nor writes a file (tests, benchmarks)
    };
    // Where secrets go now.
    enum class Place { secretService, file, memory };
    using ReadCompletion = std::function<void(std::optional<std::string>)>;

    explicit CredentialStore(Backend backend = Backend::secretService,
                             std::filesystem::path fallbackFile = {});
    // Finishes the queued calls.
    ~CredentialStore();
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The file next to the settings that a Secret Service is replaced by.
    static std::filesystem::path fallbackFileBeside(const std::filesystem::path& settingsFile);

    // Queued; the secret is kept (for this run only, when persistsCredentials() turns false).
    void save(std::string_view service, std::string_view account, std::string_view secret);
    // Queued; removing a missing item is no failure.
    void remove(std::string_view service, std::string_view account);
    // Queued after the calls before it; completion gets the secret on the main queue.
    void read(std::string_view service, std::string_view account, MainQueue& mainQueue,
              ReadCompletion completion);
    // Runs work on the store's queue after the calls queued before it; work may use the blocking
    // forms, which then run at once.
    void perform(std::function<void()> work);
    // The same, waiting for work's result; at once when called on the queue.
    template <typename Work>
    auto performBlocking(Work work);
    // Blocks until the calls queued before this one have finished.
    void waitUntilIdle();

    std::optional<std::string> readBlocking(std::string_view service, std::string_view account);
    // True when the secret is kept (for this run only, when persistsCredentials() is false).
    bool saveBlocking(std::string_view service, std::string_view account, std::string_view secret);
    // True when no item is left; removing a missing item succeeds. False when the Secret Service
    // failed, since an item it kept in an earlier run may still be there.
    bool removeBlocking(std::string_view service, std::string_view account);

    // Where secrets go now: the Secret Service until a call to it fails.
    Place place() const { return place_.load(); }
    const std::filesystem::path& fallbackFile() const { return fallbackFile_; }
    // True while secrets survive this run (the Secret Service or the fallback file).
    bool persistsCredentials() const { return place() != Place::memory; }

private:
    using Key = CredentialFile::Key;

    // On the queue.
    std::optional<std::string> readHere(const std::string& service, const std::string& account);
    bool saveHere(const std::string& service, const std::string& account,
                  const std::string& secret);
    bool removeHere(const std::string& service, const std::string& account);
    void switchAway(const std::string& reason);
    // The file's items, read once; then kept in step with it.
    CredentialFile::Items& fileItems();
    // Writes the items to the file; on failure says so and keeps them in memory from then on.
    void writeFile();

    const std::filesystem::path fallbackFile_;
    std::atomic<Place> place_;  // changed on the queue only
    // Queue only: the fallback file's items (or the run's, once in memory).
    std::optional<CredentialFile::Items> items_;
    // Declared last so that it is destroyed first: queued calls still find the store.
    DispatchQueue queue_{"com.morvalen.credentials"};
};

template <typename Work>
auto CredentialStore::performBlocking(Work work) {
    if (queue_.isCurrent()) return work();
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    queue_.async([&task] { task(); });
    return result.get();
}

}  // namespace morvalen
