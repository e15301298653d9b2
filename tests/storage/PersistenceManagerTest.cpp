/*
 * Drives PersistenceManager against real files in a temporary folder and checks both what it loads
 * back and what it leaves on disk. PersistenceFixture owns the folder, the settings store and the
 * manager, and can rebuild the last two to imitate a new launch, while the credential store lives
 * outside it and survives. History tests write or read history.json directly to test the format,
 * the size limits and the handling of damaged files. Settings tests plant raw values under their
 * keys and check the fallbacks. Credential tests run once with a memory-only store and once with a
 * real keyring, and must call settle() before they look at the results of queued writes on disk.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/RunLoop.h"
#include "support/TempDir.h"
#include "proxy/TransactionJson.h"
#include "storage/PersistenceManager.h"

namespace morvalen {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using test::readText;
using test::writeText;
using test::modeOf;

// The base time has no fraction, so the fraction that capturedTransaction adds is the only part
// lost when dates are saved in whole seconds.
const TimePoint firstCapture = *parseIso8601("2024-05-01T09:30:12Z");

// The index shifts the time by that many seconds and appears in the URL, path and response body,
// so a wrong or misplaced entry shows up in comparisons. The extra 250 ms makes the rounding of
// saved dates visible.
Transaction capturedTransaction(int index, std::optional<int> status = 200) {
    Transaction::Fields f;
    f.timestamp = firstCapture + std::chrono::seconds(index) + std::chrono::milliseconds(250);
    f.method = "GET";
    f.url = "https://api.test/items/" + std::to_string(index);
    f.host = "api.test";
    f.path = "/items/" + std::to_string(index);
    f.statusCode = status;
    f.duration = 0.125;
    f.requestHeaders = {{"Accept", "application/json"}};
    f.responseHeaders = {{"Content-Type", "application/json"}};
    f.responseBody = R"({"id":)" + std::to_string(index) + "}";
    f.protocolType = ProtocolType::rest;
    return Transaction(std::move(f));
}

// Passing nullopt gives a config without a token. The filter order, high then low, matters to the
// test that compares the stored JSON array.
WebhookConfig sampleWebhook(std::optional<std::string> token) {
    WebhookConfig config;
    config.enabled = true;
    config.url = "https://hooks.test/alerts";
    config.authToken = std::move(token);
    config.severityFilter = {AlertSeverity::high, AlertSeverity::low};
    return config;
}

// The pieces of one run of the program, built on temporary folders. restart() reads everything
// again from disk, as the next launch would; the credential store is the caller's.
class PersistenceFixture {
public:
    // The constructor body runs after all members are initialised, so restart() can already use
    // the two paths and the credential reference.
    explicit PersistenceFixture(CredentialStore& credentials) : credentials_(credentials) { restart(); }

    void restart() {
        // The manager was built with a reference to the settings store, so it has to go before the
        // store does.
        persistence.reset();
        settings.reset();  // finishes its writes before the next run reads the file
        settings = std::make_unique<SettingsStore>(settingsFile);
        // The data folder and the credential store are the same as before a restart; the two
        // objects around them are new.
        persistence = std::make_unique<PersistenceManager>(dataFolder, *settings, credentials_);
    }
    // Waits until what was saved is in the credential store and the settings file.
    void settle() {
        // The credential store is drained first, so settings changes made by its pending work are
        // included in the wait that follows.
        credentials_.waitUntilIdle();
        // A failed ASSERT leaves settle() but not the test that called it, which carries on with
        // the failure recorded.
        ASSERT_TRUE(settings->waitUntilWritten());
    }

    // Declared first because the paths below are built from it. Members are destroyed in reverse
    // order, so the manager goes first, then the settings store, and the folder is still there
    // while they shut down.
    test::TempDir temp;
    fs::path settingsFile = temp.path() / "config" / "morvalen-proxy" / "settings.json";
    fs::path dataFolder = temp.path() / "home" / ".morvalen-proxy";
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<PersistenceManager> persistence;

private:
    // Not owned: the store must outlive the fixture, which is why the test classes declare it
    // before their fixture member.
    CredentialStore& credentials_;
};

class PersistenceManagerTest : public ::testing::Test {
protected:
    // Kept in memory, so these tests touch no keyring. It sits outside the fixture, so credentials
    // survive run.restart().
    CredentialStore credentials{CredentialStore::Backend::memoryOnly};
    PersistenceFixture run{credentials};
    // Looks the object up on each call. A reference kept across run.restart() would dangle,
    // because the restart destroys the manager and the settings store.
    PersistenceManager& persistence() { return *run.persistence; }
    SettingsStore& settings() { return *run.settings; }
    fs::path historyFile() const { return run.dataFolder / "history.json"; }
};

// Saves 1500 transactions and expects entries 500 to 1499 back, in capture order. The file itself
// is examined first, then the result of loading it.
TEST_F(PersistenceManagerTest, HistoryKeepsTheLastThousandOldestFirst) {
    std::vector<Transaction> captured;
    for (int i = 0; i < 1500; ++i) {
        // The newest transaction has no status, which puts the missing-status case at the back of
        // the saved list.
        captured.push_back(capturedTransaction(i, i == 1499 ? std::nullopt : std::optional(200)));
    }
    persistence().saveTransactions(captured);

    EXPECT_EQ(modeOf(run.dataFolder), 0700U);
    EXPECT_EQ(modeOf(historyFile()), 0600U);
    const std::string text = readText(historyFile());
    // Entry 500 was captured 500 s, or 8 min 20 s, after 09:30:12, which gives 09:38:32; its 250
    // ms do not appear in the text.
    EXPECT_NE(text.find("[\n  {\n    \"timestamp\": \"2024-05-01T09:38:32Z\",\n"), std::string::npos)
        << "pretty-printed, whole-second UTC dates, oldest (the 500th) first";
    const Json file = Json::parse(text);
    ASSERT_EQ(file.size(), 1000U);
    EXPECT_EQ(file.front()["id"], captured[500].id().toString());
    // A missing status is left out of the JSON object, not written as null.
    EXPECT_FALSE(file.back().contains("statusCode"));

    const auto loaded = persistence().loadTransactions();
    ASSERT_EQ(loaded.size(), 1000U);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // Loaded entry i comes from captured entry 500 + i, so index 0 maps to 500 and index 999
        // to 1499.
        const auto& original = captured[500 + i];
        ASSERT_EQ(loaded[i].url(), original.url());
        // The id names the database's whole copy.
        EXPECT_EQ(loaded[i].id(), original.id());
        // The fraction is gone after the round trip: 09:38:32.250 comes back as 09:38:32.
        EXPECT_EQ(loaded[i].timestamp(),
                  std::chrono::floor<std::chrono::seconds>(original.timestamp()));
    }
    EXPECT_EQ(loaded.front().statusCode(), 200);
    EXPECT_EQ(loaded.back().statusCode(), std::nullopt);
    EXPECT_EQ(loaded.back().responseBody(), captured.back().responseBody());
    EXPECT_EQ(loaded.back().protocolType(), ProtocolType::rest);
}

// Builds the expected text independently as one JSON array and compares it byte for byte with the
// file, so a change in indentation, separators, member order or escaping fails here.
TEST_F(PersistenceManagerTest, TheHistoryFileHoldsTheWholeListPrettyPrintedAsOneArray) {
    // Written entry by entry; the bytes are still those of the whole array printed at once.
    Transaction::Fields odd = capturedTransaction(1).fields();
    // Line breaks, a tab, quotes and brackets inside a body must be escaped as string content and
    // must not affect the indentation of the surrounding array.
    odd.requestBody = "line one\nline two\t{\"nested\": [1, {\"a\": []}]}";
    odd.requestHeaders.add("X-Bytes", "\xff\xfe");  // not UTF-8: saved as U+FFFD
    odd.responseHeaders = {};
    // Lists of zero, one and three entries cover the empty array, an entry without a separator,
    // and separators between entries.
    const std::vector<std::vector<Transaction>> cases = {
        {},
        {capturedTransaction(0)},
        {capturedTransaction(0), Transaction(std::move(odd)), capturedTransaction(2, std::nullopt)}};
    const auto encodeDate = [](TimePoint t) { return Json(formatIso8601(t)); };
    for (const auto& list : cases) {
        SCOPED_TRACE(list.size());
        ASSERT_TRUE(persistence().saveTransactions(list));
        Json whole = Json::array();
        for (const auto& transaction : list) {
            Json entry = encodeTransaction(transaction, encodeDate);
            // The id is added after encoding because ordered_json keeps insertion order; setting
            // it earlier would change the expected bytes.
            entry["id"] = transaction.id().toString();
            whole.push_back(std::move(entry));
        }
        // Indents by two spaces and leaves non-ASCII text unescaped. The replace handler turns
        // invalid UTF-8 into U+FFFD, where the default handler would throw on the odd header
        // value.
        EXPECT_EQ(readText(historyFile()), whole.dump(2, ' ', false, Json::error_handler_t::replace));
    }
}

// The files beside the history file that hold a kept-aside copy.
std::vector<fs::path> keptAside(const fs::path& historyFile) {
    // Matches on the file name prefix, since the rest of the name differs between copies.
    // Directory order is unspecified, so callers check that there is exactly one match before they
    // use the first.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(historyFile.parent_path())) {
        if (entry.path().filename().string().starts_with("history.json.corrupt-")) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Separates two kinds of damage: one bad entry costs that entry alone, while a file that is not a
// JSON array is moved aside. The last part covers entries that lack newer members and are still
// accepted.
TEST_F(PersistenceManagerTest, BadEntriesAreSkippedAndAnUnreadableFileIsKeptAside) {
    const auto encodeDate = [](TimePoint t) -> Json { return formatIso8601(t); };
    const Json good = encodeTransaction(capturedTransaction(1), encodeDate);
    // Returns a three-entry array with the changed entry in the middle, so the entry at index 1 is
    // the one under test and its neighbours show that reading goes on after it. A null value
    // removes the member instead of storing null.
    const auto withMember = [&good](const char* name, Json value) {
        Json entry = good;
        if (value.is_null()) {
            entry.erase(name);
        } else {
            entry[name] = std::move(value);
        }
        return Json::array({good, entry, good}).dump(2);
    };
    struct Case {
        const char* what;
        std::string contents;
    };
    // One entry that cannot be read: the others are loaded, the file stays as it is.
    const std::vector<Case> badEntries{
        {"unknown protocolType", withMember("protocolType", "SOAP")},
        {"fractional seconds", withMember("timestamp", "2024-05-01T09:30:12.500Z")},
        {"missing method", withMember("method", nullptr)},
        {"not an object", Json::array({good, 42, good}).dump()},
    };
    // The file is written directly, bypassing the manager, because saving would never produce such
    // entries.
    for (const auto& c : badEntries) {
        SCOPED_TRACE(c.what);
        writeText(historyFile(), c.contents);
        testing::internal::CaptureStdout();
        EXPECT_EQ(persistence().loadTransactions().size(), 2U);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Skipped history entry 1: not a valid transaction\n");
        // Loading must not rewrite the file without the bad entry, or the data in that entry would
        // be lost.
        EXPECT_EQ(readText(historyFile()), c.contents);
    }

    // A file that cannot be read as a whole is renamed, never left to be written over.
    const std::vector<Case> unreadable{{"not JSON", "[{"}, {"not a list", "{}"}};
    // The first text fails to parse; the second is valid JSON but an object, so it takes the other
    // way to being rejected.
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.what);
        writeText(historyFile(), c.contents);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(persistence().loadTransactions().empty());
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(output.starts_with("Failed to load transactions: ")) << output;
        const auto aside = keptAside(historyFile());
        ASSERT_EQ(aside.size(), 1U);
        EXPECT_NE(output.find("; the file is kept as " + aside[0].string()), std::string::npos)
            << output;
        EXPECT_EQ(readText(aside[0]), c.contents);
        // With the original name free, a later save can create a new history file without
        // destroying the damaged one.
        EXPECT_FALSE(fs::exists(historyFile()));
        // Removed so that the next round again finds exactly one copy.
        fs::remove(aside[0]);
    }

    // A record from before protocol detection still reads, as Unknown.
    writeText(historyFile(), withMember("protocolType", nullptr));
    const auto loaded = persistence().loadTransactions();
    ASSERT_EQ(loaded.size(), 3U);
    EXPECT_EQ(loaded[1].protocolType(), ProtocolType::unknown);

    // Entries of earlier versions have no id, and one that does not parse names nothing: each
    // gets a new one.
    const Uuid kept = Uuid::random();
    // The three values are a valid id, a string that does not parse, and a number. Only the first
    // may be taken over.
    for (const Json& id : {Json(kept.toString()), Json("not an id"), Json(42)}) {
        SCOPED_TRACE(id.dump());
        writeText(historyFile(), withMember("id", id));
        const auto read = persistence().loadTransactions();
        ASSERT_EQ(read.size(), 3U);
        // The outer entries have no id at all, so two different values here show that ids are
        // generated per entry and not shared.
        EXPECT_NE(read[0].id(), read[2].id());
        // True for the first value alone: the second is a string but differs from the kept id, and
        // the third fails is_string().
        EXPECT_EQ(read[1].id() == kept, id.is_string() && id == kept.toString());
        EXPECT_EQ(read[1].url(), capturedTransaction(1).url());
    }
}

// Checks the size limit for stored bodies from two sides: what reaches the file after a save, and
// what historyCopy() returns when called directly.
TEST_F(PersistenceManagerTest, LargeBodiesAreCutInTheHistoryFileAndMarkedSo) {
    constexpr std::size_t cap = PersistenceManager::maxHistoryBodyBytes;
    Transaction::Fields fields = capturedTransaction(0).fields();
    // A two-byte character across the cut: the cut falls before it, so the text stays UTF-8.
    fields.responseBody = std::string(cap - 1, 'a') + "\xC3\xA9" + std::string(cap, 'b');
    fields.requestBody = std::string(cap, 'r');  // exactly at the cap: kept whole
    persistence().saveTransactions(std::vector<Transaction>{Transaction(fields)});

    const Json saved = Json::parse(readText(historyFile()));
    EXPECT_EQ(saved[0]["requestBody"], fields.requestBody);
    // The limit is inclusive: a body of exactly cap bytes gets no cut marker.
    EXPECT_FALSE(saved[0].contains("requestBodyCut"));
    EXPECT_EQ(saved[0]["responseBody"], std::string(cap - 1, 'a'));
    EXPECT_EQ(saved[0]["responseBodyCut"], "history");
    const auto loaded = persistence().loadTransactions();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].responseBodyCut(), BodyCut::historyLimit);

    // The cut copy keeps every other field (it is made field by field, not copied whole).
    fields.requestBodyWireSize = 7;
    // The original body is (cap - 1) + 2 + cap = 2 * cap + 1 bytes, so this is its full length. It
    // must remain after the cut, when the shorter body no longer tells it.
    fields.responseBodyWireSize = 2 * cap + 1;
    fields.responseBodyEncoding = "gzip";
    // The request body was already cut for another reason, and that reason must not be replaced by
    // the history marker or dropped.
    fields.requestBodyCut = BodyCut::sizeLimit;
    const Transaction original(fields);
    const Transaction copy = PersistenceManager::historyCopy(original);
    // A field added to Transaction needs a check in this list too, since a copy made field by
    // field can silently miss it.
    EXPECT_EQ(copy.id(), original.id());
    EXPECT_EQ(copy.timestamp(), original.timestamp());
    EXPECT_EQ(copy.method(), original.method());
    EXPECT_EQ(copy.url(), original.url());
    EXPECT_EQ(copy.host(), original.host());
    EXPECT_EQ(copy.path(), original.path());
    EXPECT_EQ(copy.statusCode(), original.statusCode());
    EXPECT_EQ(copy.duration(), original.duration());
    EXPECT_EQ(copy.requestHeaders(), original.requestHeaders());
    EXPECT_EQ(copy.responseHeaders(), original.responseHeaders());
    EXPECT_EQ(copy.protocolType(), original.protocolType());
    // The size 7 does not match the body's real length, so the check fails if the copy
    // recalculates the value instead of carrying it over.
    EXPECT_EQ(copy.requestBodyWireSize(), 7u);
    EXPECT_EQ(copy.responseBodyWireSize(), 2 * cap + 1);
    EXPECT_EQ(copy.responseBodyEncoding(), "gzip");
    EXPECT_EQ(copy.requestBodyCut(), BodyCut::sizeLimit);
    EXPECT_EQ(copy.responseBodyCut(), BodyCut::historyLimit);
    EXPECT_EQ(copy.requestBody(), fields.requestBody);
    EXPECT_EQ(copy.responseBody(), saved[0]["responseBody"]);
}

// A restart clears away half-written history files and must leave similar names alone, as well as
// the last complete save.
TEST_F(PersistenceManagerTest, TemporaryFilesOfAnInterruptedSaveAreRemovedAtStart) {
    persistence().saveTransactions(std::vector<Transaction>{capturedTransaction(0)});
    const std::string saved = readText(historyFile());
    // What a save killed mid-write leaves, beside names that only look alike.
    const std::vector<std::string> leftovers = {"history.json.a1B2c3", "history.json.ZZZZZZ"};
    // These probe the edges of the name match: "backup" also has six letters, one suffix is
    // longer, one has just five characters, and the last belongs to another base name.
    const std::vector<std::string> others = {"history.json.backup", "history.json.corrupt-20260101T000000Z",
                                             "history.json.a1B2c", "settings.json.a1B2c3"};
    for (const auto& name : leftovers) writeText(run.dataFolder / name, "[\n  {");
    for (const auto& name : others) writeText(run.dataFolder / name, "kept");

    // The capture starts before the restart because the cleanup message is printed while the
    // manager is being constructed.
    testing::internal::CaptureStdout();
    run.restart();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Removed 2 unfinished history file(s) left by an interrupted save\n");
    for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(run.dataFolder / name)) << name;
    for (const auto& name : others) EXPECT_EQ(readText(run.dataFolder / name), "kept") << name;
    EXPECT_EQ(readText(historyFile()), saved);
}

// A missing file is the normal state of a first launch, so neither loading nor clearing may print
// anything.
TEST_F(PersistenceManagerTest, MissingHistoryAndItsDeletionAreSilent) {
    testing::internal::CaptureStdout();
    EXPECT_TRUE(persistence().loadTransactions().empty());
    persistence().clearHistory();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    persistence().saveTransactions(std::vector<Transaction>{capturedTransaction(0)});
    ASSERT_TRUE(fs::exists(historyFile()));
    persistence().clearHistory();
    EXPECT_FALSE(fs::exists(historyFile()));

    // Saving an empty list is different from clearing: the file exists afterwards and holds an
    // empty array.
    persistence().saveTransactions({});
    EXPECT_EQ(Json::parse(readText(historyFile())), Json::array());
}

TEST_F(PersistenceManagerTest, FailedHistorySaveSaysSo) {
    // create_directories also makes the missing parent folder, so the save fails at the history
    // file itself and not for want of a folder.
    fs::create_directories(historyFile());  // a folder where the file should be
    testing::internal::CaptureStdout();
    persistence().saveTransactions(std::vector<Transaction>{capturedTransaction(0)});
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("Failed to save transactions: ")) << output;
    // The obstacle is still there, so a failed save does not delete what stands at the target
    // path.
    EXPECT_TRUE(fs::is_directory(historyFile()));
}

// No settings file exists at this point, so the values below are the built-in defaults. Changing
// one changes what users without a stored setting get.
TEST_F(PersistenceManagerTest, FreshInstallReadsTheDefaults) {
    const UIState ui = persistence().loadUIState();
    EXPECT_EQ(ui.splitRatio, 0.55);
    EXPECT_EQ(ui.interceptFilter, "");
    EXPECT_FALSE(ui.breakpointsEnabled);
    EXPECT_TRUE(ui.breakOnRequests);
    EXPECT_FALSE(ui.breakOnResponses);
    EXPECT_FALSE(persistence().loadVerboseLogging());
    EXPECT_FALSE(persistence().loadHasSeenWelcome());
    EXPECT_EQ(persistence().loadSafeBrowsingAPIKeyBlocking(), std::nullopt);
    EXPECT_EQ(persistence().loadUpstreamResponseTimeout(), std::chrono::seconds(300));

    // The state passed in supplies the fallback values; here it is a default one, so the results
    // equal a fresh SecurityState.
    const SecurityState security = persistence().loadSecurityStateBlocking(SecurityState{});
    EXPECT_FALSE(security.filtersEnabled);
    EXPECT_EQ(security.filterAction, SecurityAction::alert);
    EXPECT_EQ(security.webhookConfig, WebhookConfig{});
    EXPECT_FALSE(fs::exists(run.settingsFile)) << "reading defaults writes nothing";
}

TEST_F(PersistenceManagerTest, SettingsSurviveARestart) {
    // Each value differs from the default checked in the test above, so a field that was not saved
    // cannot pass by falling back.
    const UIState ui{0.3, "graphql", true, false, true};
    persistence().saveUIState(ui);
    persistence().saveVerboseLogging(true);
    persistence().saveHasSeenWelcome(true);
    const SecurityState security{true, SecurityAction::block, sampleWebhook("tok-8f2b")};
    persistence().saveSecurityState(security);

    // No settle() is needed: the credentials stay in the shared store, and destroying the settings
    // store finishes its writes.
    run.restart();
    EXPECT_EQ(persistence().loadUIState(), ui);
    EXPECT_TRUE(persistence().loadVerboseLogging());
    EXPECT_TRUE(persistence().loadHasSeenWelcome());
    // The comparison includes the webhook token, which has to be joined in from the credential
    // store because the settings don't hold it.
    EXPECT_EQ(persistence().loadSecurityStateBlocking(SecurityState{}), security);

    // Stored types of the settings table.
    EXPECT_EQ(settings().getText("security.filterAction"), "Block Request");
    // The following checks fix the stored keys and value types. Changing them would make settings
    // written by earlier runs unreadable.
    EXPECT_EQ(settings().getBool("ui.breakOnRequests"), false);
    EXPECT_EQ(settings().getNumber("ui.splitRatio"), 0.3);
    EXPECT_EQ(settings().getJson("security.webhookConfig"),
              Json::parse(R"({"enabled":true,"url":"https://hooks.test/alerts",)"
                          R"("severityFilter":["High","Low"]})"));
    // Searches the raw file, so the token would be found under any key, not just in the webhook
    // object.
    EXPECT_EQ(readText(run.settingsFile).find("tok-8f2b"), std::string::npos);
}

// Plants values of the wrong type or range directly in the settings, since the save methods take
// typed arguments and could not produce most of them.
TEST_F(PersistenceManagerTest, UnusableStoredValuesFallBack) {
    // Zero and a negative ratio are treated as unset and give 0.55, not the nearest usable value.
    for (const double ratio : {0.0, -0.4}) {
        settings().setNumber("ui.splitRatio", ratio);
        EXPECT_EQ(persistence().loadUIState().splitRatio, 0.55) << ratio;
    }
    // Fractions are honoured, so 2.5 becomes 2500 ms. Zero, negative numbers and text give the
    // default of 300 s, while the huge 1e30 is limited to 365 days instead of overflowing the
    // duration.
    const std::vector<std::pair<Json, std::chrono::milliseconds>> timeouts{
        {1, std::chrono::seconds(1)},       {2.5, std::chrono::milliseconds(2500)},
        {0, std::chrono::seconds(300)},     {-5, std::chrono::seconds(300)},
        {"ten", std::chrono::seconds(300)}, {1e30, std::chrono::hours(365 * 24)}};
    for (const auto& [stored, expected] : timeouts) {
        SCOPED_TRACE(stored.dump());
        settings().setJson("proxy.upstreamResponseTimeoutSeconds", stored);
        EXPECT_EQ(persistence().loadUpstreamResponseTimeout(), expected);
    }

    // This state differs from the defaults on purpose: when block comes back, it must have come
    // from the argument and not from a built-in value.
    const SecurityState current{true, SecurityAction::block, sampleWebhook(std::nullopt)};
    // The stored text must match exactly, including case: "block request" is refused although
    // "Block Request" is the form that gets saved.
    const std::vector<Json> badActions{"Alert", "block request", 1, Json::object()};
    for (const auto& action : badActions) {
        SCOPED_TRACE(action.dump());
        settings().setJson("security.filterAction", action);
        EXPECT_EQ(persistence().loadSecurityStateBlocking(current).filterAction, SecurityAction::block);
        EXPECT_EQ(persistence().loadSecurityStateBlocking(SecurityState{}).filterAction,
                  SecurityAction::alert);
    }
    // A missing url, an unknown severity name and a value that is no object at all are the three
    // ways to fail here.
    const std::vector<Json> badConfigs{Json::parse(R"({"enabled":true})"),
                                       Json::parse(R"({"enabled":true,"url":"u","severityFilter":["Urgent"]})"),
                                       "not an object"};
    for (const auto& config : badConfigs) {
        SCOPED_TRACE(config.dump());
        settings().setJson("security.webhookConfig", config);
        const SecurityState loaded = persistence().loadSecurityStateBlocking(current);
        // The config is taken whole or not at all: the first case has a usable "enabled" member,
        // yet the entire current config is returned.
        EXPECT_EQ(loaded.webhookConfig, current.webhookConfig);
        // Unlike the action and the webhook config, this flag does not fall back to the state
        // passed in, which has it set to true.
        EXPECT_FALSE(loaded.filtersEnabled) << "an absent filtersEnabled reads as false";
    }
}

// Covers a store that cannot keep credentials across runs. Deleting the token from the settings
// would then lose it at the next launch, so it must stay until the user changes it.
TEST_F(PersistenceManagerTest, WithoutAKeychainALegacyWebhookTokenIsNotLost) {
    settings().setJson("security.webhookConfig",
                       Json::parse(R"({"enabled":true,"url":"https://hooks.test/alerts",)"
                                   R"("authToken":"legacy-token","severityFilter":["High"]})"));
    testing::internal::CaptureStdout();
    SecurityState loaded = persistence().loadSecurityStateBlocking(SecurityState{});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(loaded.webhookConfig.authToken, "legacy-token");

    // The session's change handler writes the state straight back: the token must stay.
    persistence().saveSecurityState(loaded);
    // Without this wait, the check below could pass because the save had not yet reached the
    // settings.
    run.settle();
    EXPECT_EQ(settings().getJson("security.webhookConfig")->value("authToken", ""), "legacy-token");

    // A token the user changes this run is not written to the settings; the old one goes.
    loaded.webhookConfig.authToken = "new-token";
    persistence().saveSecurityState(loaded);
    // The file is read from disk next, so the settings writes must be complete, not just queued.
    run.settle();
    const std::string text = readText(run.settingsFile);
    EXPECT_EQ(text.find("legacy-token"), std::string::npos);
    EXPECT_EQ(text.find("new-token"), std::string::npos);
    // The changed token is now held in the memory-only store alone, so it is available for this
    // run and gone after it.
    EXPECT_EQ(persistence().loadSecurityStateBlocking(SecurityState{}).webhookConfig.authToken, "new-token");
}

TEST_F(PersistenceManagerTest, WithoutAKeychainALegacySafeBrowsingKeyIsNotLost) {
    settings().setText("safeBrowsingAPIKey", "legacy-key");
    EXPECT_EQ(persistence().loadSafeBrowsingAPIKeyBlocking(), "legacy-key");
    // Reading the key must not remove it from the settings, because the memory-only store could
    // not bring it back in a later run.
    EXPECT_EQ(settings().getText("safeBrowsingAPIKey"), "legacy-key");

    persistence().saveSafeBrowsingAPIKey("new-key");
    // Saving a new key removes the old entry at once, without a wait; otherwise a later run would
    // bring back the replaced key.
    EXPECT_FALSE(settings().contains("safeBrowsingAPIKey"));
    EXPECT_EQ(persistence().loadSafeBrowsingAPIKeyBlocking(), "new-key");
    persistence().saveSafeBrowsingAPIKey(std::string());
    EXPECT_EQ(persistence().loadSafeBrowsingAPIKeyBlocking(), std::nullopt);

    settings().setText("safeBrowsingAPIKey", "");
    EXPECT_EQ(persistence().loadSafeBrowsingAPIKeyBlocking(), std::nullopt);
    EXPECT_FALSE(settings().contains("safeBrowsingAPIKey"));
}

// The forms for the main thread: each answer comes on the main queue and sees the saves asked for
// before it.
TEST_F(PersistenceManagerTest, CredentialLoadsAnswerOnTheMainQueueAfterEarlierSaves) {
    // The loop belongs to the thread running the test, and nothing is delivered until runUntil()
    // pumps it.
    RunLoop mainLoop;
    const SecurityState state{true, SecurityAction::block, sampleWebhook("queued-token")};
    // The saves are deliberately not followed by settle(): the loads below must see them through
    // request order alone.
    persistence().saveSecurityState(state);
    persistence().saveSafeBrowsingAPIKey("queued-key");
    std::optional<SecurityState> loaded;
    // The outer optional says whether the answer has arrived, the inner one whether there is a
    // key. With a single optional, "no key" would look like "no answer yet".
    std::optional<std::optional<std::string>> key;
    bool offMainQueue = false;
    persistence().loadSecurityState(SecurityState{}, mainLoop, [&](SecurityState answer) {
        // The flag is only ever raised, so one callback on the wrong thread is remembered even if
        // the other runs correctly.
        offMainQueue |= !mainLoop.isCurrent();
        loaded = std::move(answer);
    });
    persistence().loadSafeBrowsingAPIKey(mainLoop, [&](std::optional<std::string> answer) {
        offMainQueue |= !mainLoop.isCurrent();
        key = std::move(answer);
    });
    // Waits for both answers, whichever comes first. The ten-second limit turns a lost callback
    // into a failure instead of a hang.
    ASSERT_TRUE(mainLoop.runUntil([&] { return loaded && key; }, std::chrono::seconds(10)));
    EXPECT_FALSE(offMainQueue);
    EXPECT_EQ(*loaded, state);
    EXPECT_EQ(*key, "queued-key");
}

// Needs the throwaway keyring of tests/platform/run_with_keyring.sh.
class PersistenceManagerWithKeyringTest : public ::testing::Test {
protected:
    // Both conditions must hold before the tests may write: the environment variable is set and a
    // credential service has answered. The flag is set last, so a skip at either point leaves it
    // false.
    void SetUp() override {
        if (std::getenv("MORVALEN_TEST_KEYRING") == nullptr) {
            GTEST_SKIP() << "needs a throwaway keyring: run through tests/platform/run_with_keyring.sh";
        }
        // The value read is ignored; the call makes the store contact its backend, so that
        // persistsCredentials() reflects a real attempt.
        credentials.readBlocking(credentialItems::service, credentialItems::webhookAuthToken);
        if (!credentials.persistsCredentials()) GTEST_SKIP() << "no Secret Service answered";
        usingThrowawayKeyring_ = true;
    }
    // GoogleTest calls this even when SetUp() skipped the test, so the flag is what keeps the
    // removals away from a user's own keyring.
    void TearDown() override {
        if (!usingThrowawayKeyring_) return;  // never touch any other keyring
        credentials.removeBlocking(credentialItems::service, credentialItems::webhookAuthToken);
        credentials.removeBlocking(credentialItems::service, credentialItems::safeBrowsingAPIKey);
    }
    // A newly built store has nothing cached from this test, so what it returns must have come
    // from the keyring itself.
    static std::optional<std::string> readFromAFreshStore(std::string_view account) {
        return CredentialStore().readBlocking(credentialItems::service, account);
    }

    // Uses the default backend, and is declared before the fixture that keeps a reference to it.
    CredentialStore credentials;
    PersistenceFixture run{credentials};

private:
    bool usingThrowawayKeyring_ = false;
};

// Counterpart of the memory-only tests: with a store that persists, loading an old credential
// moves it to the keyring and removes it from the settings file.
TEST_F(PersistenceManagerWithKeyringTest, LegacyCredentialsMoveOutOfTheSettings) {
    run.settings->setJson("security.webhookConfig",
                          Json::parse(R"({"enabled":true,"url":"https://hooks.test/alerts",)"
                                      R"("authToken":"legacy-token","severityFilter":["High"]})"));
    run.settings->setText("safeBrowsingAPIKey", "legacy-key");

    // The two loads start the move and still return the values, so the caller sees no difference
    // during the run in which it happens.
    EXPECT_EQ(run.persistence->loadSecurityStateBlocking(SecurityState{}).webhookConfig.authToken,
              "legacy-token");
    EXPECT_EQ(run.persistence->loadSafeBrowsingAPIKeyBlocking(), "legacy-key");
    // The move may still be in progress when the loads return; both the file and the keyring are
    // checked only after it has finished.
    run.settle();
    const std::string text = readText(run.settingsFile);
    EXPECT_EQ(text.find("legacy-token"), std::string::npos);
    EXPECT_EQ(text.find("legacy-key"), std::string::npos);
    EXPECT_EQ(readFromAFreshStore(credentialItems::webhookAuthToken), "legacy-token");
    EXPECT_EQ(readFromAFreshStore(credentialItems::safeBrowsingAPIKey), "legacy-key");

    // After the restart the settings no longer contain the credentials, so these loads depend on
    // the credential store.
    run.restart();
    WebhookConfig expected = sampleWebhook("legacy-token");
    // sampleWebhook() filters on high and low, but the JSON planted above names only "High".
    expected.severityFilter = {AlertSeverity::high};
    EXPECT_EQ(run.persistence->loadSecurityStateBlocking(SecurityState{}).webhookConfig, expected);
    EXPECT_EQ(run.persistence->loadSafeBrowsingAPIKeyBlocking(), "legacy-key");
}

TEST_F(PersistenceManagerWithKeyringTest, TokenIsSavedToTheKeychainAndAnEmptyOneDeletesIt) {
    SecurityState state{true, SecurityAction::alert, sampleWebhook("tok-1")};
    run.persistence->saveSecurityState(state);
    run.settle();
    // Checks the keyring through a separate store, so a token that merely stayed in the memory of
    // the first one would not pass.
    EXPECT_EQ(readFromAFreshStore(credentialItems::webhookAuthToken), "tok-1");
    EXPECT_EQ(readText(run.settingsFile).find("tok-1"), std::string::npos);

    state.webhookConfig.authToken = "";
    run.persistence->saveSecurityState(state);
    run.settle();
    EXPECT_EQ(readFromAFreshStore(credentialItems::webhookAuthToken), std::nullopt);
    // The manager has to agree with the keyring: a deleted token loads as nullopt, and no earlier
    // value comes back.
    EXPECT_EQ(run.persistence->loadSecurityStateBlocking(SecurityState{}).webhookConfig.authToken,
              std::nullopt);
}

}  // namespace
}  // namespace morvalen
