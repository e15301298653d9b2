#include "storage/PersistenceManager.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/DateTime.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"
#include "platform/Utf8Text.h"
#include "proxy/RecordRedaction.h"
#include "proxy/TransactionJson.h"
#include "storage/SecurityModelsJson.h"
#include "platform/DataFolder.h"

namespace morvalen {

namespace {

constexpr Logger kLog{"PersistenceManager"};

using Json = nlohmann::ordered_json;

Json encodeHistoryDate(TimePoint t) { return formatIso8601(t); }

// ISO 8601 internet date-time with whole seconds: a fraction makes the date, and so the file,
// unreadable, as for every other date form this file never holds.
std::optional<TimePoint> decodeHistoryDate(const Json& json) {
    if (!json.is_string()) return std::nullopt;
    const auto& text = json.get_ref<const std::string&>();
    if (text.find('.') != std::string::npos) return std::nullopt;
    return parseIso8601(text);
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

// A body cut to the cap; a character the cut would split is left out whole.
std::string cutBody(const std::string& body) {
    return body.substr(0, utf8PrefixLength(body, PersistenceManager::maxHistoryBodyBytes));
}

bool overHistoryCap(const std::string& body) {
    return body.size() > PersistenceManager::maxHistoryBodyBytes;
}

// One element of a top-level array pretty-printed with two spaces, as the array's own dump
// writes it: every line indented one level. Header values from the wire may hold invalid UTF-8;
// they are saved with U+FFFD instead of losing the whole history.
void appendArrayElement(std::string& text, const Json& element) {
    const std::string dumped = element.dump(2, ' ', false, Json::error_handler_t::replace);
    text += "  ";
    // Line breaks inside strings are escaped, so each one here is the printer's own.
    std::size_t from = 0;
    for (std::size_t at; (at = dumped.find('\n', from)) != std::string::npos; from = at + 1) {
        text.append(dumped, from, at + 1 - from);
        text += "  ";
    }
    text.append(dumped, from);
}

// The transaction's JSON form with its id as an extra member, so that the entry can be matched
// with the database's whole copy after a restart.
Json historyEntry(const Transaction& transaction) {
    Json entry = encodeTransaction(PersistenceManager::historyCopy(transaction), encodeHistoryDate);
    entry["id"] = transaction.id().toString();
    return entry;
}

// An entry without an id (files of earlier versions) or with one that does not parse gets a new
// one: it then names no stored exchange.
std::optional<Transaction> decodeHistoryEntry(const Json& entry) {
    auto transaction = decodeTransaction(entry, decodeHistoryDate);
    if (!transaction) return std::nullopt;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) return transaction;
    const auto parsed = Uuid::parse(id->get_ref<const std::string&>());
    if (!parsed) return transaction;
    return Transaction(*parsed, transaction->fields(), transaction->clientProcess());
}

}  // namespace

PersistenceManager::PersistenceManager(std::filesystem::path storageDirectory,
                                       SettingsStore& settings, CredentialStore& credentials)
    : storageDirectory_(std::move(storageDirectory)),
      historyFile_(historyFileIn(storageDirectory_)),
      settings_(settings),
      credentials_(credentials) {
    try {
        DataFolder::ensureExists(storageDirectory_);
    } catch (const std::exception&) {
        // Deliberately quiet: every history save reports the same cause.
    }
    // A save cut short (the process was killed) leaves its temporary file: a thousand exchanges
    // each, which nothing would ever remove.
    const auto removed = removeLeftoverTemporaries(historyFile_);
    if (removed > 0) {
        kLog.status("Removed " + std::to_string(removed) +
                    " unfinished history file(s) left by an interrupted save");
    }
}

// Queued credential work refers to this manager.
PersistenceManager::~PersistenceManager() { credentials_.waitUntilIdle(); }

// Bodies beyond the cap are cut, and marked so, so that one large download cannot make every save
// (and the next start) slow, nor fill the memory of a run that keeps the last transactions; the
// database keeps them whole.
Transaction PersistenceManager::historyCopy(const Transaction& transaction) {
    if (!overHistoryCap(transaction.requestBody()) && !overHistoryCap(transaction.responseBody())) {
        return transaction;
    }
    // Field by field: a copy of the whole record would first hold a body of up to 64 MiB twice.
    const Transaction::Fields& source = transaction.fields();
    Transaction::Fields fields;
    fields.timestamp = source.timestamp;
    fields.method = source.method;
    fields.url = source.url;
    fields.host = source.host;
    fields.path = source.path;
    fields.statusCode = source.statusCode;
    fields.duration = source.duration;
    fields.requestHeaders = source.requestHeaders;
    fields.responseHeaders = source.responseHeaders;
    const auto keep = [](const std::string& body, BodyCut cut, std::string& kept, BodyCut& keptCut) {
        kept = overHistoryCap(body) ? cutBody(body) : body;
        keptCut = overHistoryCap(body) ? BodyCut::historyLimit : cut;
    };
    keep(source.requestBody, source.requestBodyCut, fields.requestBody, fields.requestBodyCut);
    keep(source.responseBody, source.responseBodyCut, fields.responseBody, fields.responseBodyCut);
    fields.responseBodyEncoding = source.responseBodyEncoding;
    fields.requestBodyWireSize = source.requestBodyWireSize;
    fields.responseBodyWireSize = source.responseBodyWireSize;
    fields.protocolType = source.protocolType;
    fields.error = source.error;
    fields.inProgress = source.inProgress;
    fields.httpVersion = source.httpVersion;
    fields.responseTrailers = source.responseTrailers;
    fields.rules = source.rules;
    return Transaction(transaction.id(), std::move(fields), transaction.clientProcess());
}

bool PersistenceManager::saveTransactions(std::span<const Transaction> transactions) {
    const auto kept =
        transactions.size() > maxHistoryItems ? transactions.last(maxHistoryItems) : transactions;
    // Written entry by entry, as the text of the whole array would be: a thousand large exchanges
    // are not held twice more in memory, as JSON values and as one text.
    const auto error = streamFileAtomically(historyFile_, [&](const FileChunkWriter& write) {
        if (kept.empty()) return write("[]");
        for (std::size_t index = 0; index < kept.size(); ++index) {
            std::string text = index == 0 ? "[\n" : ",\n";
            appendArrayElement(text, historyEntry(kept[index]));
            if (const auto failed = write(text)) return failed;
        }
        return write("\n]");
    });
    if (error) {
        kLog.status("Failed to save transactions: " + error.message());
        return false;
    }
    return true;
}

std::vector<Transaction> PersistenceManager::failLoad(const std::string& reason) {
    // Kept aside rather than left in place: the next save would replace it with what this run
    // captures, and the user's history would be gone without a trace.
    std::string kept;
    try {
        kept = "; the file is kept as " + DataFolder::keepAside(historyFile_).string();
    } catch (const std::exception& error) {
        kept = std::string("; it could not be kept aside (") + error.what() + ")";
    }
    kLog.status("Failed to load transactions: " + reason + kept);
    return {};
}

std::vector<Transaction> PersistenceManager::loadTransactions() {
    std::string contents;
    if (const auto error = readWholeFile(historyFile_, contents)) {
        if (error == std::errc::no_such_file_or_directory) return {};
        return failLoad(error.message());
    }
    Json history;
    try {
        history = Json::parse(contents);
    } catch (const Json::parse_error& error) {
        return failLoad(error.what());
    }
    if (!history.is_array()) return failLoad("the file does not hold a list of transactions");

    std::vector<Transaction> transactions;
    transactions.reserve(history.size());
    for (std::size_t index = 0; index < history.size(); ++index) {
        auto transaction = decodeHistoryEntry(history[index]);
        if (!transaction) {
            kLog.status("Skipped history entry " + std::to_string(index) +
                        ": not a valid transaction");
            continue;
        }
        // Entries written before the record dropped the proxy's credentials may hold them.
        transactions.push_back(redactedRecord(std::move(*transaction)));
    }
    return transactions;
}

void PersistenceManager::clearHistory() {
    std::error_code ignored;  // a missing file is already the wanted state
    std::filesystem::remove(historyFile_, ignored);
}

UIState PersistenceManager::loadUIState() const {
    UIState state;
    if (const auto ratio = settings_.getNumber(settingsKeys::uiSplitRatio); ratio && *ratio > 0) {
        state.splitRatio = *ratio;
    }
    state.interceptFilter = settings_.getText(settingsKeys::uiInterceptFilter).value_or("");
    state.breakpointsEnabled = settings_.getBool(settingsKeys::uiBreakpointsEnabled).value_or(false);
    state.breakOnRequests = settings_.getBool(settingsKeys::uiBreakOnRequests)
                                .value_or(settingsKeys::defaultBreakOnRequests);
    state.breakOnResponses = settings_.getBool(settingsKeys::uiBreakOnResponses).value_or(false);
    return state;
}

void PersistenceManager::saveUIState(const UIState& state) {
    settings_.setNumber(settingsKeys::uiSplitRatio, state.splitRatio);
    settings_.setText(settingsKeys::uiInterceptFilter, state.interceptFilter);
    settings_.setBool(settingsKeys::uiBreakpointsEnabled, state.breakpointsEnabled);
    settings_.setBool(settingsKeys::uiBreakOnRequests, state.breakOnRequests);
    settings_.setBool(settingsKeys::uiBreakOnResponses, state.breakOnResponses);
}

void PersistenceManager::storeCredential(std::string_view account,
                                         const std::optional<std::string>& secret) {
    if (secret) {
        credentials_.saveBlocking(credentialItems::service, account, *secret);
    } else {
        credentials_.removeBlocking(credentialItems::service, account);
    }
}

void PersistenceManager::saveSecurityState(const SecurityState& state) {
    settings_.setBool(settingsKeys::securityFiltersEnabled, state.filtersEnabled);
    settings_.setText(settingsKeys::securityFilterAction, rawValue(state.filterAction));

    // Whether the token may leave the settings depends on what the credential store did with it.
    credentials_.perform([this, stored = state.webhookConfig]() mutable {
        const auto token = nonEmpty(stored.authToken);
        storeCredential(credentialItems::webhookAuthToken, token);
        stored.authToken = unmovedWebhookToken(token);
        settings_.setJson(settingsKeys::securityWebhookConfig, encodeWebhookConfig(stored));
    });
}

std::optional<std::string> PersistenceManager::unmovedWebhookToken(
    const std::optional<std::string>& token) const {
    if (!token || credentials_.persistsCredentials()) return std::nullopt;
    const auto stored = settings_.getJson(settingsKeys::securityWebhookConfig);
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto found = stored->find("authToken");
    if (found == stored->end() || !found->is_string() || *found != *token) return std::nullopt;
    return token;
}

void PersistenceManager::moveWebhookTokenToCredentials(const WebhookConfig& stored) {
    if (const auto token = nonEmpty(stored.authToken)) {
        credentials_.saveBlocking(credentialItems::service, credentialItems::webhookAuthToken,
                                  *token);
        // Without a persistent credential store the token stays where it is rather than being
        // lost at exit; a later run with a Secret Service moves it.
        if (!credentials_.persistsCredentials()) return;
    }
    WebhookConfig withoutToken = stored;
    withoutToken.authToken.reset();
    settings_.setJson(settingsKeys::securityWebhookConfig, encodeWebhookConfig(withoutToken));
}

void PersistenceManager::loadSecurityState(const SecurityState& current, MainQueue& mainQueue,
                                           std::function<void(SecurityState)> completion) {
    credentials_.perform([this, current, &mainQueue, completion = std::move(completion)]() mutable {
        mainQueue.post([state = loadSecurityStateHere(current),
                        completion = std::move(completion)]() mutable { completion(std::move(state)); });
    });
}

SecurityState PersistenceManager::loadSecurityStateBlocking(const SecurityState& current) {
    return credentials_.performBlocking([&] { return loadSecurityStateHere(current); });
}

SecurityState PersistenceManager::loadSecurityStateHere(const SecurityState& current) {
    SecurityState state = current;
    state.filtersEnabled = settings_.getBool(settingsKeys::securityFiltersEnabled).value_or(false);
    if (const auto text = settings_.getText(settingsKeys::securityFilterAction)) {
        if (const auto action = securityActionFromRaw(*text)) state.filterAction = *action;
    }
    if (const auto json = settings_.getJson(settingsKeys::securityWebhookConfig)) {
        if (auto config = decodeWebhookConfig(*json)) {
            if (config->authToken) moveWebhookTokenToCredentials(*config);
            config->authToken = nonEmpty(config->authToken);
            if (!config->authToken) {
                config->authToken = nonEmpty(credentials_.readBlocking(
                    credentialItems::service, credentialItems::webhookAuthToken));
            }
            state.webhookConfig = std::move(*config);
        }
    }
    return state;
}

bool PersistenceManager::loadVerboseLogging() const {
    return settings_.getBool(settingsKeys::verboseLogging).value_or(false);
}

void PersistenceManager::saveVerboseLogging(bool enabled) {
    settings_.setBool(settingsKeys::verboseLogging, enabled);
}

namespace {

// A stored limit that is not a number from 0 up to `largest` reads as the default.
double storedLimit(const SettingsStore& settings, std::string_view key, double fallback, double largest) {
    const auto value = settings.getNumber(key);
    if (!value || !(*value >= 0 && *value <= largest)) return fallback;
    return *value;
}

}  // namespace

RetentionPolicy PersistenceManager::loadRetentionPolicy() const {
    RetentionPolicy policy;
    policy.keepDays = static_cast<int>(storedLimit(settings_, settingsKeys::retentionKeepDays,
                                                   settingsKeys::defaultKeepDays, 100000));
    policy.keepGigabytes = storedLimit(settings_, settingsKeys::retentionKeepGigabytes,
                                       settingsKeys::defaultKeepGigabytes, 1e6);
    return policy;
}

void PersistenceManager::saveRetentionPolicy(const RetentionPolicy& policy) {
    settings_.setNumber(settingsKeys::retentionKeepDays, policy.keepDays);
    settings_.setNumber(settingsKeys::retentionKeepGigabytes, policy.keepGigabytes);
}

bool PersistenceManager::loadHasSeenWelcome() const {
    return settings_.getBool(settingsKeys::hasSeenWelcome).value_or(false);
}

void PersistenceManager::saveHasSeenWelcome(bool seen) {
    settings_.setBool(settingsKeys::hasSeenWelcome, seen);
}

namespace {

std::string textOr(const SettingsStore& settings, std::string_view key, std::string_view fallback) {
    std::string value = settings.getText(key).value_or(std::string{});
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

std::string PersistenceManager::loadHttpsTestURL() const {
    return textOr(settings_, settingsKeys::setupHttpsTestURL, settingsKeys::defaultHttpsTestURL);
}

std::string PersistenceManager::loadProductPageURL() const {
    return textOr(settings_, settingsKeys::aboutProductPageURL, settingsKeys::defaultProductPageURL);
}

std::chrono::milliseconds PersistenceManager::loadUpstreamResponseTimeout() const {
    // A year at most: any longer is "never" for a proxy, and stays clear of overflow.
    constexpr double longestSeconds = 365.0 * 24 * 3600;
    double seconds = settings_.getNumber(settingsKeys::proxyUpstreamResponseTimeoutSeconds)
                         .value_or(settingsKeys::defaultUpstreamResponseTimeoutSeconds);
    if (!(seconds > 0)) seconds = settingsKeys::defaultUpstreamResponseTimeoutSeconds;
    seconds = std::min(seconds, longestSeconds);
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

bool PersistenceManager::loadPassThroughPinnedApps() const {
    return settings_.getBool(settingsKeys::rulesPassThroughPinnedApps).value_or(true);
}

void PersistenceManager::loadSafeBrowsingAPIKey(
    MainQueue& mainQueue, std::function<void(std::optional<std::string>)> completion) {
    credentials_.perform([this, &mainQueue, completion = std::move(completion)]() mutable {
        mainQueue.post([key = loadSafeBrowsingAPIKeyHere(),
                        completion = std::move(completion)]() mutable { completion(std::move(key)); });
    });
}

std::optional<std::string> PersistenceManager::loadSafeBrowsingAPIKeyBlocking() {
    return credentials_.performBlocking([this] { return loadSafeBrowsingAPIKeyHere(); });
}

std::optional<std::string> PersistenceManager::loadSafeBrowsingAPIKeyHere() {
    if (const auto legacy = settings_.getText(settingsKeys::legacySafeBrowsingAPIKey)) {
        if (!legacy->empty()) {
            credentials_.saveBlocking(credentialItems::service, credentialItems::safeBrowsingAPIKey,
                                      *legacy);
            // Removed from the settings only once it is kept beyond this run.
            if (credentials_.persistsCredentials()) {
                settings_.remove(settingsKeys::legacySafeBrowsingAPIKey);
            }
            return legacy;
        }
        settings_.remove(settingsKeys::legacySafeBrowsingAPIKey);
    }
    return nonEmpty(
        credentials_.readBlocking(credentialItems::service, credentialItems::safeBrowsingAPIKey));
}

void PersistenceManager::saveSafeBrowsingAPIKey(const std::optional<std::string>& key) {
    credentials_.perform([this, key = nonEmpty(key)] {
        storeCredential(credentialItems::safeBrowsingAPIKey, key);
    });
    // The user's new choice replaces any key left from before the move.
    settings_.remove(settingsKeys::legacySafeBrowsingAPIKey);
}

}  // namespace morvalen
