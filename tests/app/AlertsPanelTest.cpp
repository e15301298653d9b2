// The alerts panel on the real session: counts and the filter, the user's marks kept over a
// restart, and the export of every alert through the file it writes.
#include <QFile>
#include <QTest>

#include "DesktopFixture.h"
#include "storage/AlertExport.h"

namespace morvalen::test {
namespace {

// Every test calls openDesktop() before anything else, because panel() and report() work on the
// window and session it sets up.
class AlertsPanelTest : public DesktopFixture {
protected:
    app::SecurityAlertsPanel& panel() { return window().alertsPanel(); }

    // Hands alerts to the session as the monitor would, oldest first, and waits until listed.
    void report(const std::vector<std::pair<AlertSeverity, std::string>>& alerts) {
        // Counting from the present size lets a test report more than once: a second call with
        // three alerts after two waits for five.
        const std::size_t before = session().securityAlerts.get().size();
        for (const auto& [severity, message] : alerts) {
            SecurityAlert alert;
            alert.severity = severity;
            alert.type = ThreatType::credentialLeak;
            alert.message = message;
            alert.details = "Matched pattern: " + message;
            // The host of this address is what the detail's whitelist button offers.
            alert.url = "https://www.leaky.test/upload?x=1";
            session().handleSecurityAlert(alert);
        }
        // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
        ASSERT_TRUE(waitUntil([&] { return session().securityAlerts.get().size() == before + alerts.size(); }));
    }

    // An empty string stands for a hidden badge. isVisibleTo() asks about the badge relative to
    // the panel, so the answer does not depend on the panel itself being on screen.
    QString badgeText(AlertSeverity severity) { return panel().badge(severity).isVisibleTo(&panel()) ? panel().badge(severity).text() : QString(); }
};

TEST_F(AlertsPanelTest, BadgesCountEachSeverityAndFilterTheList) {
    openDesktop();
    window().toolbar().securityPill().clicked();
    ASSERT_TRUE(panel().isVisible());
    EXPECT_TRUE(panel().showsEmptyState());
    EXPECT_EQ(panel().emptyLine().text(), "Enable security filters in Settings");

    report({{AlertSeverity::medium, "m1"}, {AlertSeverity::medium, "m2"}});
    EXPECT_EQ(badgeText(AlertSeverity::medium), "● 2");
    // Only medium alerts have been reported so far, so the other three badges must be hidden, not
    // show a zero.
    for (const auto absent : {AlertSeverity::critical, AlertSeverity::high, AlertSeverity::low}) {
        EXPECT_TRUE(badgeText(absent).isEmpty()) << "only severities present have a badge";
    }
    report({{AlertSeverity::critical, "c1"}, {AlertSeverity::low, "l1"}, {AlertSeverity::medium, "m3"}});

    struct Step {
        std::optional<AlertSeverity> clicked;  // none: no click, the state as it is
        std::optional<AlertSeverity> filter;
        std::vector<std::string> messages;  // newest first
    };
    // The steps build on each other: each starts from the filter the one before left, so their
    // order matters. The last one clicks critical while critical is the filter, which is what
    // clears it.
    const std::vector<Step> steps = {
        {std::nullopt, std::nullopt, {"m3", "l1", "c1", "m2", "m1"}},
        {AlertSeverity::medium, AlertSeverity::medium, {"m3", "m2", "m1"}},
        {AlertSeverity::critical, AlertSeverity::critical, {"c1"}},
        {AlertSeverity::critical, std::nullopt, {"m3", "l1", "c1", "m2", "m1"}},  // the same badge again clears
    };
    for (const Step& step : steps) {
        if (step.clicked) panel().badge(*step.clicked).click();
        EXPECT_EQ(panel().severityFilter(), step.filter);
        std::vector<std::string> shown;
        for (int row = 0; row < panel().model().rowCount(); ++row) shown.push_back(panel().model().alert(row).message);
        EXPECT_EQ(shown, step.messages);
        for (const auto severity : allAlertSeverities) {
            // An empty filter equals no severity, so with no filter every badge must be unchecked.
            EXPECT_EQ(panel().badge(severity).isChecked(), step.filter == severity);
        }
    }
    // The counts add up over both reports, medium being 2 + 1 = 3, and do not depend on which
    // filter was clicked in between.
    EXPECT_EQ(badgeText(AlertSeverity::medium), "● 3");
    EXPECT_EQ(badgeText(AlertSeverity::critical), "● 1");
    EXPECT_EQ(badgeText(AlertSeverity::low), "● 1");

    // The pill shows unacknowledged alerts; clicking it again closes the panel.
    EXPECT_EQ(window().toolbar().securityPill().text(), "🛡 Security: 5 alerts");
    window().toolbar().securityPill().clicked();
    EXPECT_FALSE(panel().isVisible());
}

// Gives each of three alerts a different history: "second" gets both marks, "first" is marked and
// unmarked, and "third" is never touched. After a restart the list must show just these states.
TEST_F(AlertsPanelTest, AcknowledgedAndFalsePositiveMarksAreKeptOverARestart) {
    openDesktop();
    window().toolbar().securityPill().clicked();
    report({{AlertSeverity::high, "first"}, {AlertSeverity::critical, "second"}, {AlertSeverity::low, "third"}});
    // Rows are newest first: third, second, first.
    panel().toggleSelection(1);
    ASSERT_TRUE(panel().selectedAlert());
    EXPECT_EQ(panel().selectedAlert()->message, "second");
    EXPECT_TRUE(panel().detail().text().contains("Offending URL"));
    ASSERT_NE(panel().detail().whitelistButton(), nullptr);
    EXPECT_EQ(panel().detail().whitelistButton()->text(), "🛡 Whitelist www.leaky.test");
    panel().detail().acknowledgeButton()->click();
    EXPECT_EQ(panel().detail().acknowledgeButton(), nullptr) << "the detail follows: no Acknowledge any more";
    // The buttons are asked for anew at every step, since a click changes what the detail offers:
    // the Acknowledge button is gone by now, and this one changes its text.
    panel().detail().falsePositiveButton()->click();
    EXPECT_TRUE(panel().detail().text().contains("Marked as False Positive"));
    EXPECT_EQ(panel().detail().falsePositiveButton()->text(), "✓ Unmark False Positive");
    panel().toggleSelection(2);
    panel().detail().falsePositiveButton()->click();
    panel().detail().falsePositiveButton()->click();  // marked, then unmarked again

    restart();
    // The session is a new one after the restart, so the three alerts can only come from what was
    // stored.
    ASSERT_TRUE(waitUntil([&] { return session().securityAlerts.get().size() == 3; }));
    const auto& alerts = session().securityAlerts.get();
    std::vector<std::tuple<std::string, bool, bool>> states;
    for (const auto& alert : alerts) states.emplace_back(alert.message, alert.acknowledged, alert.markedAsFalsePositive);
    EXPECT_EQ(states, (std::vector<std::tuple<std::string, bool, bool>>{
                          {"third", false, false}, {"second", true, true}, {"first", false, false}}));
    // Three alerts less the acknowledged "second" leave two. The unmarked "first" counts again
    // like any other.
    EXPECT_EQ(window().toolbar().securityPill().text(), "🛡 Security: 2 alerts");

    // Cleared alerts stay cleared.
    session().clearSecurityAlerts();
    restart();
    // An empty list cannot be waited for with waitUntil, as it would be true before anything was
    // loaded. Letting the database finish and then delivering its posted results gives an alert
    // that was wrongly kept the chance to appear.
    core->database().waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(session().securityAlerts.get().empty());
}

// An alert keeps the text around its finding; the detail reads the exchange from the database.
TEST_F(AlertsPanelTest, TheDetailShowsTheExcerptAndReadsTheExchangeItNames) {
    openDesktop();
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = "POST";
    fields.url = "https://www.leaky.test/upload";
    fields.host = "www.leaky.test";
    fields.path = "/upload";
    fields.statusCode = 201;
    fields.requestHeaders = {{"Content-Type", "application/octet-stream"}};
    fields.requestBody = std::string(2048, 'x');
    const Transaction stored(std::move(fields));
    bool inserted = false;
    core->database().insertTransaction(stored, [&inserted] { inserted = true; });
    // The exchange must be stored before an alert naming it is selected, or the detail would not
    // find it. The wait also keeps the flag alive until the callback has set it.
    ASSERT_TRUE(waitUntil([&] { return inserted; }));

    // Two alerts alike but for the exchange they name: the first names the stored one, the second
    // a random id that is not in the database. Being newer, the second is listed as row 0.
    for (const std::optional<Uuid>& id : {std::optional(stored.id()), std::optional(Uuid::random())}) {
        SecurityAlert alert;
        alert.severity = AlertSeverity::critical;
        alert.type = ThreatType::credentialLeak;
        alert.message = "AWS Access Key detected in traffic";
        alert.transactionId = id;
        alert.excerpt = AlertExcerpt{AlertExcerpt::Part::requestBody, "…xxxx aws=AKIA… xxxx…"};
        alert.client = ClientProcess{4711, "deploy", "deploy --push", 1000, ""};
        session().handleSecurityAlert(alert);
    }
    ASSERT_TRUE(waitUntil([&] { return session().securityAlerts.get().size() == 2; }));
    // Rows are newest first: the one whose exchange is not stored, then the stored one.
    for (const int row : {1, 0}) {
        // The spy is made before the selection so that the signal cannot be missed, and anew for
        // each row so that its count starts at zero.
        QSignalSpy shown(&panel().detail(), &app::AlertDetailView::exchangeShown);
        panel().toggleSelection(row);
        ASSERT_TRUE(waitUntil([&] { return shown.count() == 1; }));
        const QString text = panel().detail().text();
        // The excerpt and the client come from the alert itself, so both rows must show them,
        // whether or not the exchange is found.
        EXPECT_TRUE(text.contains("Found in Request Body\n…xxxx aws=AKIA… xxxx…")) << text.toStdString();
        EXPECT_TRUE(text.contains("Client:\ndeploy (4711) — deploy --push")) << text.toStdString();
        if (row == 1) {
            // The status, the size and the header are set only on the stored transaction, not on
            // the alert, so this text proves that the exchange was read. The 2048 bytes are the
            // body built above.
            EXPECT_TRUE(text.contains("POST https://www.leaky.test/upload → 201\nRequest body: 2048 bytes\n"
                                      "Content-Type: application/octet-stream"))
                << text.toStdString();
        } else {
            EXPECT_TRUE(text.contains("Not in the traffic database")) << text.toStdString();
        }
    }
}

TEST_F(AlertsPanelTest, ExportWritesEveryAlertWhateverTheFilter) {
    openDesktop();
    report({{AlertSeverity::high, "=2+3, the formula"}, {AlertSeverity::low, "plain \"quoted\""}});
    panel().toggleSeverityFilter(AlertSeverity::low);
    // Makes sure that the filter really hides one of the two alerts; otherwise the export of both
    // would prove nothing.
    ASSERT_EQ(panel().model().rowCount(), 1);

    const QString csvPath = QString::fromStdString((folder.path() / "alerts.csv").string());
    ASSERT_TRUE(panel().exportAlerts(app::ExportFormat::csv, csvPath));
    QFile csv(csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    // The header and two alerts make three lines. Splitting at line ends works because no field
    // here contains one, and the empty part after a final line end is skipped.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Timestamp,Type,Severity,Message,Details,Acknowledged,Transaction,URL,Found In,Excerpt");
    EXPECT_TRUE(lines[1].contains(",Credential Leak,Low,\"plain \"\"quoted\"\"\","));
    // The apostrophe in front of "=" makes a spreadsheet take the message as text, not as a
    // formula. The comma in the message stays inside the quoted field.
    EXPECT_TRUE(lines[2].contains(",Credential Leak,High,\"'=2+3, the formula\","));

    const QString jsonPath = QString::fromStdString((folder.path() / "alerts.json").string());
    ASSERT_TRUE(panel().exportAlerts(app::ExportFormat::json, jsonPath));
    QFile json(jsonPath);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const auto readBack = alertsFromJson(json.readAll().toStdString());
    ASSERT_TRUE(readBack);
    ASSERT_EQ(readBack->size(), 2u);
    // JSON keeps the message as it was, without the apostrophe that the CSV adds. Index 1 is the
    // older alert, as in the CSV.
    EXPECT_EQ((*readBack)[1].message, "=2+3, the formula");

    // A folder that does not exist makes the export return false; it is not created.
    EXPECT_FALSE(panel().exportAlerts(app::ExportFormat::csv, QString::fromStdString((folder.path() / "no/such/dir.csv").string())));
}

}  // namespace
}  // namespace morvalen::test
