#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/SqliteHandle.h"
#include "StorageTestSupport.h"

namespace morvalen {
namespace {

using testing::at;
using testing::kWaitLimit;
using testing::requestFields;
using testing::Lines;
using testing::splitLines;

SecurityAlert alertFor(std::optional<std::string> url, const char* message = "finding") {
    SecurityAlert alert;
    alert.type = ThreatType::maliciousURL;
    alert.severity = AlertSeverity::high;
    alert.message = message;
    alert.details = "details";
    alert.url = std::move(url);
    return alert;
}

class AlertStoreTest : public testing::DatabaseFixture {
protected:
    // Runs one operation that takes a plain completion and waits for it on the main loop.
    template <typename Operation>
    void await(Operation operation) {
        int calls = 0;
        operation([&calls] { ++calls; });
        ASSERT_TRUE(mainLoop_.runUntil([&] { return calls > 0; }, kWaitLimit));
        database().waitUntilIdle();
        mainLoop_.drain();
        EXPECT_EQ(calls, 1);
    }

    void insertAlert(const SecurityAlert& alert) {
        await([&](auto done) { database().insertAlert(alert, done); });
    }
    void markFalsePositive(const Uuid& id, bool value) {
        await([&](auto done) { database().markAlertAsFalsePositive(id, value, done); });
    }
    void addDomain(const std::string& domain) {
        await([&](auto done) { database().insertWhitelistDomain(domain, done); });
    }
    void removeDomain(const std::string& domain) {
        await([&](auto done) { database().deleteWhitelistDomain(domain, done); });
    }

    int deleteForDomain(const std::string& domain) {
        std::optional<int> count;
        database().deleteAlertsForDomain(domain, [&count](int deleted) { count = deleted; });
        EXPECT_TRUE(mainLoop_.runUntil([&] { return count.has_value(); }, kWaitLimit));
        return count.value_or(-1);
    }

    std::vector<std::string> whitelist() {
        std::optional<std::vector<std::string>> domains;
        database().getWhitelistedDomains(
            [&domains](std::vector<std::string> found) { domains = std::move(found); });
        EXPECT_TRUE(mainLoop_.runUntil([&] { return domains.has_value(); }, kWaitLimit));
        return domains.value_or(std::vector<std::string>{"(no answer)"});
    }

    // A second connection to the same file, for reading what the manager wrote.
    SqliteConnection& reader() {
        if (!reader_) reader_ = openBeside();
        return *reader_;
    }

    Lines column(const std::string& sql) {
        auto statement = reader().prepare(sql);
        Lines values;
        while (statement.step()) {
            values.push_back(statement.isNull(0) ? "NULL" : statement.columnText(0));
        }
        return values;
    }

    std::optional<SqliteConnection> reader_;
};

TEST_F(AlertStoreTest, InsertWritesEveryColumnAndFlagsAStoredTransaction) {
    const Transaction stored(requestFields("POST", "https://api.test/login", "api.test", "/login",
                                           200, at("2026-01-01T00:00:00.000")));
    const Transaction other(requestFields("GET", "https://api.test/", "api.test", "/", 200,
                                          at("2026-01-01T00:00:01.000")));
    insert(stored);
    insert(other);

    SecurityAlert full;
    full.timestamp = at("2026-03-01T14:05:09.123");
    full.transactionId = stored.id();
    full.type = ThreatType::credentialLeak;
    full.severity = AlertSeverity::critical;
    full.message = "AWS key detected";
    full.details = "It's in the body";
    full.url = "https://api.test/login?next=/home";
    full.matchedValue = "AKIA0000000000000000";
    full.source = "Pattern Detection: AWS Access Key";
    full.method = "POST";
    full.excerpt = AlertExcerpt{AlertExcerpt::Part::requestBody, "key=AKIA0000000000000000"};
    full.acknowledged = true;
    full.markedAsFalsePositive = true;
    full.client = ClientProcess{4711, "curl", "curl -d @- https://api.test/login", 1000, ""};
    insertAlert(full);

    SecurityAlert bare;  // no optional field, and a transaction that was never stored
    bare.timestamp = at("2026-03-01T14:05:10.000");
    bare.transactionId = Uuid::random();
    bare.type = ThreatType::piiLeak;
    bare.severity = AlertSeverity::low;
    bare.message = "m";
    bare.details = "d";
    insertAlert(bare);

    const std::string allColumns =
        "SELECT id || '|' || timestamp || '|' || ifnull(transaction_id, 'NULL') || '|' || "
        "alert_type || '|' || severity || '|' || message || '|' || details || '|' || "
        "ifnull(url, 'NULL') || '|' || ifnull(matched_value, 'NULL') || '|' || "
        "ifnull(source, 'NULL') || '|' || ifnull(method, 'NULL') || '|' || "
        "ifnull(request_headers, 'NULL') || '|' || ifnull(request_body, 'NULL') || '|' || "
        "ifnull(response_body, 'NULL') || '|' || acknowledged || '|' || "
        "marked_as_false_positive || '|' || ifnull(client_process, 'NULL') "
        "FROM security_alerts ORDER BY timestamp";
    EXPECT_EQ(column(allColumns),
              (Lines{full.id.toString() + "|2026-03-01T14:05:09.123|" + stored.id().toString() +
                         "|Credential Leak|Critical|AWS key detected|It's in the body|"
                         "https://api.test/login?next=/home|AKIA0000000000000000|"
                         "Pattern Detection: AWS Access Key|POST|NULL|key=AKIA0000000000000000|NULL|1|1|"
                         R"({"commandLine":"curl -d @- https://api.test/login","name":"curl","pid":4711,"uid":1000})",
                     bare.id.toString() + "|2026-03-01T14:05:10.000|" +
                         bare.transactionId->toString() +
                         "|PII Leak|Low|m|d|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL"}));
    // Only the stored transaction the first alert names is flagged.
    EXPECT_EQ(column("SELECT id || '=' || has_security_alert FROM transactions ORDER BY timestamp"),
              (Lines{stored.id().toString() + "=1", other.id().toString() + "=0"}));
}

TEST_F(AlertStoreTest, ASecondInsertOfTheSameAlertIsReportedAndKeepsOneRow) {
    const Transaction stored(requestFields("GET", "https://a.test/", "a.test", "/", 200,
                                           at("2026-01-01T00:00:00.000")));
    insert(stored);
    SecurityAlert alert = alertFor("https://a.test/");
    insertAlert(alert);
    alert.message = "changed";
    alert.transactionId = stored.id();

    ::testing::internal::CaptureStdout();
    insertAlert(alert);
    const Lines lines = splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Insert alert error: UNIQUE constraint failed: security_alerts.id", 0),
              0u)
        << lines[0];
    EXPECT_EQ(column("SELECT message FROM security_alerts"), (Lines{"finding"}));
    // A failed insert flags no transaction.
    EXPECT_EQ(column("SELECT has_security_alert FROM transactions"), (Lines{"0"}));
}

TEST_F(AlertStoreTest, FalsePositiveMarkSetsAndClearsOnlyThatAlert) {
    const SecurityAlert first = alertFor("https://a.test/");
    const SecurityAlert second = alertFor("https://b.test/");
    insertAlert(first);
    insertAlert(second);
    const std::string flags =
        "SELECT marked_as_false_positive FROM security_alerts ORDER BY url";

    markFalsePositive(first.id, true);
    EXPECT_EQ(column(flags), (Lines{"1", "0"}));
    markFalsePositive(first.id, false);
    EXPECT_EQ(column(flags), (Lines{"0", "0"}));

    ::testing::internal::CaptureStdout();
    markFalsePositive(Uuid::random(), true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(column(flags), (Lines{"0", "0"}));
}

TEST_F(AlertStoreTest, StoredAlertsReadBackNewestFirstWithTheUserMarks) {
    SecurityAlert full = alertFor("https://a.test/x", "first");
    full.transactionId = Uuid::random();
    full.matchedValue = "AKIA...";
    full.source = "Pattern Detection: AWS Access Key";
    full.method = "POST";
    full.excerpt = AlertExcerpt{AlertExcerpt::Part::requestHeaders, "X-Key: AKIA..."};
    full.client = ClientProcess{std::nullopt, "", "", 1001, ""};  // another user's program
    full.timestamp = *parseDatabaseDate(formatDatabaseDate(full.timestamp));  // as precise as stored
    const SecurityAlert second = alertFor(std::nullopt, "second");
    const SecurityAlert third = alertFor("https://c.test/", "third");
    for (const auto& alert : {full, second, third}) insertAlert(alert);
    await([&](auto done) { database().acknowledgeAlert(full.id, done); });
    markFalsePositive(third.id, true);

    const auto fetch = [&](std::size_t limit) {
        std::optional<std::vector<SecurityAlert>> alerts;
        database().fetchAlerts(limit, [&alerts](std::vector<SecurityAlert> found) { alerts = std::move(found); });
        EXPECT_TRUE(mainLoop_.runUntil([&] { return alerts.has_value(); }, kWaitLimit));
        return alerts.value_or(std::vector<SecurityAlert>{});
    };
    const auto all = fetch(10);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].message, "third");
    EXPECT_TRUE(all[0].markedAsFalsePositive);
    EXPECT_FALSE(all[0].acknowledged);
    EXPECT_EQ(all[1].url, std::nullopt);
    SecurityAlert expected = full;
    expected.acknowledged = true;
    EXPECT_EQ(all[2], expected) << "every field reads back";
    const auto newest = fetch(2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[1].message, "second");
}

// Rows written before alerts kept excerpts hold the whole request: a body of megabytes, every
// header field (the proxy's credentials too) and a URL with user-info. They still read back,
// as excerpts, and without the credentials.
TEST_F(AlertStoreTest, OlderRowsWithWholeRequestsReadBackAsExcerptsWithoutCredentials) {
    insertAlert(alertFor("https://a.test/", "opens the table"));
    const std::string secret = std::string("AKIA") + "QYLPMN3K7RZT4WBD";
    const std::string headers =
        R"({"Host":"api.test","Proxy-Authorization":"Basic cHJveHk6aHVudGVyMg==","X-Key":")" + secret + R"("})";
    struct Row {
        const char* message;
        std::string body;       // empty: NULL
        std::string matched;
        AlertExcerpt::Part part;
        std::string near;       // what the excerpt holds
    };
    const std::string large = "key=" + secret + "&" + std::string(4 << 20, 'x');
    const std::vector<Row> rows = {
        {"in a large body", large, secret, AlertExcerpt::Part::requestBody, "key=" + secret + "&xxx"},
        {"in a header", "short body", secret, AlertExcerpt::Part::requestHeaders, "X-Key: " + secret},
        {"neither", "short body", "elsewhere", AlertExcerpt::Part::requestBody, "short body"},
    };
    auto writer = openBeside();
    for (const Row& row : rows) {
        auto insert = writer.prepare(
            R"(INSERT INTO security_alerts (id, timestamp, alert_type, severity, message, details, url, )"
            R"(matched_value, request_headers, request_body, response_body) )"
            R"(VALUES (?, '2025-01-01T00:00:00.000', 'Credential Leak', 'High', ?, 'd', )"
            R"('http://user:hunter2@api.test/x', ?, ?, ?, 'the whole response'))");
        insert.bind(1, Uuid::random().toString());
        insert.bind(2, std::string_view(row.message));
        insert.bind(3, std::string_view(row.matched));
        insert.bind(4, std::string_view(headers));
        insert.bind(5, std::string_view(row.body));
        insert.run();
    }

    std::optional<std::vector<SecurityAlert>> alerts;
    database().fetchAlerts(10, [&alerts](std::vector<SecurityAlert> found) { alerts = std::move(found); });
    ASSERT_TRUE(mainLoop_.runUntil([&] { return alerts.has_value(); }, kWaitLimit));
    ASSERT_EQ(alerts->size(), 4u);
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const SecurityAlert& alert = (*alerts)[rows.size() - 1 - index];  // newest first
        const Row& row = rows[index];
        SCOPED_TRACE(row.message);
        EXPECT_EQ(alert.message, row.message);
        EXPECT_EQ(alert.url, "http://api.test/x");
        ASSERT_TRUE(alert.excerpt);
        EXPECT_EQ(alert.excerpt->part, row.part);
        EXPECT_LE(alert.excerpt->text.size(), alertTextLimit);
        EXPECT_NE(alert.excerpt->text.find(row.near), std::string::npos) << alert.excerpt->text;
        EXPECT_EQ(alert.excerpt->text.find("cHJveHk6aHVudGVyMg=="), std::string::npos);
    }
    EXPECT_EQ((*alerts)[3].excerpt, std::nullopt) << "a new row without an excerpt";
}

TEST_F(AlertStoreTest, DeleteAlertsEmptiesOnlyTheAlertTable) {
    insert(Transaction(requestFields("GET", "https://a.test/", "a.test", "/", 200,
                                     at("2026-01-01T00:00:00.000"))));
    addDomain("a.test");
    insertAlert(alertFor("https://a.test/"));
    insertAlert(alertFor(std::nullopt));

    await([&](auto done) { database().deleteAlerts(done); });

    EXPECT_EQ(column("SELECT count(*) FROM security_alerts"), (Lines{"0"}));
    EXPECT_EQ(column("SELECT count(*) FROM transactions"), (Lines{"1"}));
    EXPECT_EQ(whitelist(), (Lines{"a.test"}));
}

TEST_F(AlertStoreTest, DeleteForDomainRemovesTheAlertsOfThatHostAndItsSubDomains) {
    struct Case {
        const char* domain;
        int deleted;
        Lines gone;  // the messages of the alerts removed
    };
    const Lines all = {"apex", "sub", "deep", "query", "prefix", "suffix", "axb", "none"};
    // '_' would be a wildcard in a bare LIKE pattern: "axb" shows it is not.
    const std::vector<Case> cases = {
        {"example.com", 3, {"apex", "sub", "deep"}},
        {"  EXAMPLE.com\t", 3, {"apex", "sub", "deep"}},
        {"www.example.com", 1, {"sub"}},
        {"evil.test", 1, {"suffix"}},
        {"a_b.test", 0, {}},
        {"nowhere", 0, {}},
        {" ", 0, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.domain);
        await([&](auto done) { database().deleteAlerts(done); });
        insertAlert(alertFor("https://example.com/a", "apex"));
        insertAlert(alertFor("https://WWW.EXAMPLE.COM/login", "sub"));
        insertAlert(alertFor("https://api.eu.example.com:8443/x", "deep"));
        insertAlert(alertFor("https://other.test/?ref=example.com", "query"));
        insertAlert(alertFor("https://badexample.com/", "prefix"));
        insertAlert(alertFor("https://example.com.evil.test/", "suffix"));
        insertAlert(alertFor("https://axb.test/", "axb"));
        insertAlert(alertFor(std::nullopt, "none"));

        ::testing::internal::CaptureStdout();
        EXPECT_EQ(deleteForDomain(testCase.domain), testCase.deleted);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

        Lines remaining = column("SELECT message FROM security_alerts");
        std::sort(remaining.begin(), remaining.end());
        Lines expected;
        for (const auto& name : all) {
            if (std::find(testCase.gone.begin(), testCase.gone.end(), name) == testCase.gone.end()) {
                expected.push_back(name);
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(remaining, expected);
    }
}

TEST_F(AlertStoreTest, WhitelistKeepsOneEntryPerDomainAndDeletesExactText) {
    EXPECT_EQ(whitelist(), Lines{});
    addDomain("example.com");
    addDomain("api.test");

    ::testing::internal::CaptureStdout();
    addDomain("example.com");
    const Lines lines = splitLines(::testing::internal::GetCapturedStdout());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Insert whitelist domain error: UNIQUE constraint failed: "
                             "whitelisted_domains.domain",
                             0),
              0u)
        << lines[0];

    Lines listed = whitelist();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (Lines{"api.test", "example.com"}));
    EXPECT_EQ(column("SELECT count(DISTINCT id) FROM whitelisted_domains WHERE enabled = 1 "
                     "AND length(id) = 36"),
              (Lines{"2"}));

    // Exact text only: neither another case nor a pattern removes an entry.
    removeDomain("EXAMPLE.COM");
    removeDomain("%");
    removeDomain("example.com");
    EXPECT_EQ(whitelist(), (Lines{"api.test"}));

    // Only enabled entries are listed.
    reader().execute("UPDATE whitelisted_domains SET enabled = 0");
    EXPECT_EQ(whitelist(), Lines{});
}

TEST(AlertStoreUnavailableTest, EveryOperationCompletesOnceWithItsEmptyResult) {
    testing::TemporaryDirectory directory;
    RunLoop mainLoop;
    const auto blocker = directory.path() / ".morvalen-proxy";
    { std::ofstream(blocker) << "a file where the folder should be"; }

    ::testing::internal::CaptureStderr();
    DatabaseManager database(blocker / "transactions.db", mainLoop);
    int plainCalls = 0;
    std::optional<int> deleted;
    std::optional<std::vector<std::string>> domains;
    auto done = [&plainCalls] { ++plainCalls; };
    database.insertAlert(alertFor("https://a.test/"), done);
    database.markAlertAsFalsePositive(Uuid::random(), true, done);
    database.deleteAlerts(done);
    database.deleteAlertsForDomain("a.test", [&deleted](int count) { deleted = count; });
    database.getWhitelistedDomains([&domains](auto found) { domains = std::move(found); });
    database.insertWhitelistDomain("a.test", done);
    database.deleteWhitelistDomain("a.test", done);
    database.waitUntilIdle();
    mainLoop.drain();
    const Lines lines = splitLines(::testing::internal::GetCapturedStderr());

    EXPECT_EQ(plainCalls, 5);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(domains, std::vector<std::string>{});
    // Construction fails once, then each of the seven operations retries once; the alert's
    // insert says it is lost.
    ASSERT_EQ(lines.size(), 1u + 7u * 2u + 1u);
    EXPECT_EQ(lines[3], "Failed to store 1 queued inserts: the database is not available");
    for (std::size_t i = 1; i < lines.size(); i += 2) {
        if (i == 3) ++i;
        EXPECT_EQ(lines[i], "Database connection lost, attempting to recreate...");
        EXPECT_EQ(lines[i + 1].rfind("Database setup error: ", 0), 0u) << lines[i + 1];
    }
}

}  // namespace
}  // namespace morvalen
