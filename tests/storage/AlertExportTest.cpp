// The alert export's text: CSV that a spreadsheet reads back field for field and never runs, and
// JSON that reads back as the same alerts.
#include <gtest/gtest.h>

#include "storage/AlertExport.h"

namespace morvalen::test {
namespace {

TEST(AlertExportTest, CsvFieldsAreQuotedWhenNeededAndNeverRunAsFormulas) {
    struct Case {
        std::string value;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"plain text", "plain text"},
        {"", ""},
        {"a, b", "\"a, b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"=HYPERLINK(\"http://evil.test\")", "\"'=HYPERLINK(\"\"http://evil.test\"\")\""},
        {"+1+1", "'+1+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
        {"=1,2", "\"'=1,2\""},
        {"a=b", "a=b"},  // only a leading sign starts a formula
        {"'quoted'", "'quoted'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(csvField(c.value), c.field);
    }
}

TEST(AlertExportTest, CsvHasAHeaderAndOneRecordPerAlertInListOrder) {
    SecurityAlert first;
    first.type = ThreatType::credentialLeak;
    first.severity = AlertSeverity::critical;
    first.message = "AWS Access Key detected in traffic";
    first.details = "Matched pattern: AKIA, then more";
    first.acknowledged = true;
    SecurityAlert second;
    second.type = ThreatType::maliciousURL;
    second.severity = AlertSeverity::high;
    second.message = "=cmd|' /C calc'!A0";
    second.details = "line one\nline two";
    // The exchange it names and the text around the finding.
    first.transactionId = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    first.url = "https://api.test/upload?a=1,2";
    first.excerpt = AlertExcerpt{AlertExcerpt::Part::requestBody, "key=AKIA..., \"quoted\"\nnext"};
    const std::string csv = alertsCsv({first, second}, [](TimePoint) { return std::string("Mar 1, 2025, 14:05:09"); });
    EXPECT_EQ(csv,
              "Timestamp,Type,Severity,Message,Details,Acknowledged,Transaction,URL,Found In,Excerpt\n"
              "\"Mar 1, 2025, 14:05:09\",Credential Leak,Critical,AWS Access Key detected in traffic,"
              "\"Matched pattern: AKIA, then more\",Yes,0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D,"
              "\"https://api.test/upload?a=1,2\",Request Body,\"key=AKIA..., \"\"quoted\"\"\nnext\"\n"
              "\"Mar 1, 2025, 14:05:09\",Malicious URL,High,'=cmd|' /C calc'!A0,\"line one\nline two\",No,,,,\n");
}

TEST(AlertExportTest, JsonReadsBackAsTheSameAlerts) {
    SecurityAlert full;
    full.timestamp = *parseIso8601("2025-03-01T14:05:09Z");
    full.transactionId = Uuid::random();
    full.type = ThreatType::supplyChain;
    full.severity = AlertSeverity::medium;
    full.message = "Typosquatting \"domain\"";
    full.details = "Looks like github.com\nsecond line";
    full.url = "https://githuh.com/x?a=1&b=2";
    full.matchedValue = "githuh.com";
    full.source = "Heuristic Detection: Typosquatting";
    full.method = "POST";
    full.excerpt = AlertExcerpt{AlertExcerpt::Part::requestHeaders, "Host: githuh.com"};
    full.markedAsFalsePositive = true;
    full.client = ClientProcess{4711, "curl", "curl -d @- https://githuh.com/x", 1000, ""};
    SecurityAlert bare;
    bare.timestamp = *parseIso8601("2025-03-02T00:00:00Z");
    const std::vector<SecurityAlert> alerts{full, bare};

    const std::string json = alertsJson(alerts);
    EXPECT_NE(json.find("\n  {\n    \"id\": "), std::string::npos) << "pretty-printed, one member per line";
    EXPECT_NE(json.find("\"timestamp\": \"2025-03-01T14:05:09Z\""), std::string::npos);
    EXPECT_EQ(json.find("\"url\": null"), std::string::npos) << "absent fields are left out";
    const auto readBack = alertsFromJson(json);
    ASSERT_TRUE(readBack);
    EXPECT_EQ(*readBack, alerts);
    EXPECT_FALSE(alertsFromJson("[{\"id\": 1}]")) << "an unreadable alert fails the whole read";
}

TEST(AlertExportTest, TheProposedNameCarriesWholeSecondsSince1970) {
    EXPECT_EQ(proposedExportName(*parseIso8601("2025-03-01T14:05:09.750Z")), "security-alerts-1740837909");
}

}  // namespace
}  // namespace morvalen::test
