#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CredentialStore.h"
#include "platform/MainQueue.h"
#include "platform/SettingsStore.h"
#include "proxy/Transaction.h"
#include "proxy/SecurityModels.h"
#include "storage/TrafficRetention.h"
#include "storage/SettingsKeys.h"

namespace morvalen {

// The main window's persisted layout and breakpoint switches. Defaults are a fresh install's.
struct UIState {
    double splitRatio = settingsKeys::defaultSplitRatio;
    std::string interceptFilter;
    bool breakpointsEnabled = false;
    bool breakOnRequests = settingsKeys::defaultBreakOnRequests;
    bool breakOnResponses = false;

    bool operator==(const UIState&) const = default;
};

// The session's security settings. Defaults are the session's initial values.
struct SecurityState {
    bool filtersEnabled = false;
    SecurityAction filterAction = SecurityAction::alert;
    WebhookConfig webhookConfig;

    bool operator==(const SecurityState&) const = default;
};

// What must survive a restart outside the traffic database: the history file (the last captured
// transactions, refilling the session at start-up), the UI state, the security settings and the
// program's other settings and credentials. The session owns the live values; this class only
// reads and writes them.
//
// Settings and credentials may be used from any thread; the history file has one writer. Saving
// never waits for the disk or the Secret Service: the credential part runs on the credential
// store's queue. Loading what involves credentials comes in two forms: one that hands the result
// to the main queue, and one that blocks (named so) for start-up and the command line. Destroying
// the manager waits for the credential work it queued.
class PersistenceManager {
public:
    static constexpr std::size_t maxHistoryItems = 1000;
    // Each body is cut to this in the history file, with a note: the file is read whole at start
    // and rewritten every 30 s, and the database keeps the bodies whole.
    static constexpr std::size_t maxHistoryBodyBytes = 64 * 1024;
    // The transaction as the history keeps it: bodies over maxHistoryBodyBytes cut, with a note.
    static Transaction historyCopy(const Transaction& transaction);

    // Creates the storage folder (0700) when it is missing; failing to is not reported, since the
    // history save then says why it fails. Removes the temporary files of history saves that
    // were cut short, with a line. The one recording program constructs it.
    PersistenceManager(std::filesystem::path storageDirectory, SettingsStore& settings,
                       CredentialStore& credentials);
    ~PersistenceManager();
    PersistenceManager(const PersistenceManager&) = delete;
    PersistenceManager& operator=(const PersistenceManager&) = delete;

    const std::filesystem::path& storageDirectory() const { return storageDirectory_; }
    const std::filesystem::path& historyFile() const { return historyFile_; }
    static std::filesystem::path historyFileIn(const std::filesystem::path& storageDirectory) {
        return storageDirectory / "history.json";
    }

    // Writes the last maxHistoryItems transactions, oldest first, bodies cut at
    // maxHistoryBodyBytes and each with its id (an "id" member beside the transaction's JSON
    // form), replacing the file in one step. A failure prints
    // "Failed to save transactions: ..." and leaves the old file; returns whether it was written.
    bool saveTransactions(std::span<const Transaction> transactions);
    // The file's transactions in file order, each with the id it was saved with (an entry of an
    // earlier version, which has none, gets a new one). A missing file gives an empty
    // list silently; an entry that cannot be decoded is skipped with a line; a file that cannot
    // be read or decoded as a whole prints "Failed to load transactions: ..." and is renamed to
    // "history.json.corrupt-<time>" (DataFolder::keepAside), giving an empty list.
    std::vector<Transaction> loadTransactions();
    // Deletes the history file; a missing file is not an error.
    void clearHistory();

    UIState loadUIState() const;
    void saveUIState(const UIState& state);

    // Writes the three "security." keys; the webhook token goes to the credential store (an
    // absent or empty token deletes its item). The switch and the action are seen at once; the
    // webhook configuration once the credential store has taken the token.
    void saveSecurityState(const SecurityState& state);
    // The stored security state; the action and webhook configuration keep `current` where the
    // stored value is absent or unreadable. A token still found in the stored configuration is
    // moved to the credential store and the configuration written again without it.
    void loadSecurityState(const SecurityState& current, MainQueue& mainQueue,
                           std::function<void(SecurityState)> completion);
    SecurityState loadSecurityStateBlocking(const SecurityState& current);

    bool loadVerboseLogging() const;
    void saveVerboseLogging(bool enabled);
    // How much recorded traffic is kept (retention.keepDays, retention.keepGB).
    RetentionPolicy loadRetentionPolicy() const;
    void saveRetentionPolicy(const RetentionPolicy& policy);
    bool loadHasSeenWelcome() const;
    void saveHasSeenWelcome(bool seen);
    // The addresses of "Test HTTPS Proxy" and of the product page, defaults when unset.
    std::string loadHttpsTestURL() const;
    std::string loadProductPageURL() const;
    // How long the proxy waits for the head of an origin's response; the default when unset.
    std::chrono::milliseconds loadUpstreamResponseTimeout() const;
    // Whether tunnels of apps that pin their certificates are passed through; true when unset.
    bool loadPassThroughPinnedApps() const;

    // The Safe Browsing API key from the credential store, after moving a legacy key out of the
    // settings store.
    void loadSafeBrowsingAPIKey(MainQueue& mainQueue,
                                std::function<void(std::optional<std::string>)> completion);
    std::optional<std::string> loadSafeBrowsingAPIKeyBlocking();
    // An absent or empty key deletes the item.
    void saveSafeBrowsingAPIKey(const std::optional<std::string>& key);

private:
    std::vector<Transaction> failLoad(const std::string& reason);
    // On the credential store's queue.
    SecurityState loadSecurityStateHere(const SecurityState& current);
    std::optional<std::string> loadSafeBrowsingAPIKeyHere();
    // These three on the credential store's queue too.
    std::optional<std::string> unmovedWebhookToken(const std::optional<std::string>& token) const;
    void moveWebhookTokenToCredentials(const WebhookConfig& stored);
    void storeCredential(std::string_view account, const std::optional<std::string>& secret);

    std::filesystem::path storageDirectory_;
    std::filesystem::path historyFile_;
    SettingsStore& settings_;
    CredentialStore& credentials_;
};

}  // namespace morvalen
