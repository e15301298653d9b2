// The window over a large or long-kept traffic database: the list says what part of its search
// it shows and pages on at the end, the Keep mark, the retention settings, and the progress of
// indexing a file of an earlier version.
#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>

#include <string>
#include <vector>

#include "DesktopFixture.h"
#include "app/traffic/ListWindowText.h"
#include "storage/SqliteHandle.h"
#include "support/WithoutSearchIndex.h"

namespace morvalen::test {
namespace {

Transaction storedExchange(const std::string& host, int index, TimePoint at) {
    Transaction::Fields fields;
    fields.timestamp = at;
    fields.method = "GET";
    fields.host = host;
    fields.path = "/item/" + std::to_string(index);
    fields.url = "http://" + host + fields.path;
    fields.statusCode = 200;
    fields.responseBody = "body " + std::to_string(index);
    return Transaction(std::move(fields));
}

class StoredTrafficTest : public DesktopFixture {
protected:
    // Stores exchanges straight into the database (not the session), the newest at `newest`.
    std::vector<Uuid> store(int count, const std::string& host, TimePoint newest) {
        std::vector<Uuid> ids;
        for (int i = 0; i < count; ++i) {
            Transaction transaction = storedExchange(host, i, newest - std::chrono::seconds(count - i));
            ids.push_back(transaction.id());
            core->database().insertTransaction(std::move(transaction));
        }
        core->database().waitUntilIdle();
        return ids;
    }

    app::TrafficListModel& model() { return window().trafficPane().model(); }

    QAction* keepAction(QMenu& menu) {
        for (QAction* action : menu.actions()) {
            if (action->text() == "Keep") return action;
        }
        return nullptr;
    }
};

TEST(ListWindowText, SaysWhatPartIsShownWithGroupedDigits) {
    EXPECT_EQ(app::formatCount(1204311), "1,204,311");
    struct Case {
        std::int64_t listed;
        bool hasMore;
        std::optional<std::int64_t> total;
        bool newestFirst;
        QString text;
    };
    const std::vector<Case> cases = {
        {10000, true, 1204311, true, "Showing the newest 10,000 of 1,204,311"},
        {20000, true, 25000, false, "Showing the oldest 20,000 of 25,000"},
        {10000, true, std::nullopt, true, "Showing the newest 10,000; more at the end of the list"},
        {42, false, 42, true, ""},
        {10000, true, 10000, true, ""},  // a full page that is all there is
        {42, false, std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::listWindowText(c.listed, c.hasMore, c.total, c.newestFirst), c.text) << c.text.toStdString();
    }
}

// 10,050 stored: the first page and the count; the end of the list brings the rest, and a
// search with fewer matches says nothing.
TEST_F(StoredTrafficTest, TheListSaysWhatPartItShowsAndPagesOnAtTheEnd) {
    constexpr int kStored = app::TrafficSearch::resultLimit + 50;
    store(kStored - 3, "bulk.test", now());
    store(3, "rare.test", now() - std::chrono::hours(24));
    openDesktop();
    app::TrafficPane& pane = window().trafficPane();
    ASSERT_TRUE(waitUntil([&] { return pane.windowText() == "Showing the newest 10,000 of 10,050"; }))
        << pane.windowText().toStdString();
    EXPECT_EQ(model().rowCount(), app::TrafficSearch::resultLimit);

    pane.view().scrollToBottom();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == kStored; })) << model().rowCount();
    EXPECT_EQ(pane.windowText(), "");
    EXPECT_EQ(model().row(kStored - 1).host, "rare.test") << "the oldest come last";

    // A refresh for new traffic lists as many pages as were loaded.
    store(1, "late.test", now() + std::chrono::seconds(5));
    window().search().refresh();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == kStored + 1; })) << model().rowCount();
    EXPECT_EQ(pane.windowText(), "");

    window().search().searchNow("host:rare");
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 3; }));
    EXPECT_EQ(pane.windowText(), "");
}

// The Keep mark: set from the row menu, shown on the row and stored; retention then passes the
// kept exchange by while removing its neighbour, and the fields' values are saved.
TEST_F(StoredTrafficTest, KeptExchangesOutliveTheRetentionLimitSetInSettings) {
    openDesktop();
    window().showSettings();
    window().settingsDialog().selectTab(app::SettingsDialog::proxy);
    app::RetentionSettingsBox& retention = window().settingsDialog().proxyPage().retentionBox();
    EXPECT_EQ(retention.keepDaysField().value(), 30) << "the default";
    EXPECT_EQ(retention.keepGigabytesField().value(), 5.0);
    retention.keepDaysField().setValue(0);
    EXPECT_EQ(retention.keepDaysField().text(), "Forever");
    EXPECT_EQ(core->retention().policy().keepDays, 0);

    const auto old = store(2, "old.test", now() - std::chrono::hours(24 * 45));
    window().search().refresh();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 2; }));
    {
        // The menu is the window's child: gone before the window is.
        const auto menu = window().makeRowMenu(old[0]);
        QAction* keep = keepAction(*menu);
        ASSERT_NE(keep, nullptr);
        EXPECT_FALSE(keep->isChecked());
        keep->trigger();
    }
    const int keptRow = *model().rowOf(old[0]);
    ASSERT_TRUE(waitUntil([&] { return model().row(keptRow).pinned; }));
    const QModelIndex time = model().index(keptRow, app::TrafficListModel::timeColumn);
    EXPECT_FALSE(model().data(time, Qt::DecorationRole).isNull());
    EXPECT_TRUE(model().data(time, Qt::ToolTipRole).toString().startsWith("Kept"));
    EXPECT_TRUE(keepAction(*window().makeRowMenu(old[0]))->isChecked());

    QSignalSpy removed(&retention, &app::RetentionSettingsBox::message);
    retention.keepDaysField().setValue(30);
    ASSERT_TRUE(waitUntil([&] { return removed.count() == 1; }));
    EXPECT_EQ(removed.first().first().toString(), "Removed 1 stored exchange past the new limit");
    window().search().refresh();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 1; }));
    EXPECT_EQ(model().row(0).id, old[0]);
    EXPECT_TRUE(model().row(0).pinned) << "the mark comes back from the database";

    retention.keepGigabytesField().setValue(2.5);
    restart();
    const RetentionPolicy saved = core->persistence().loadRetentionPolicy();
    EXPECT_EQ(saved.keepDays, 30);
    EXPECT_EQ(saved.keepGigabytes, 2.5);
    EXPECT_EQ(window().settingsDialog().proxyPage().retentionBox().keepGigabytesField().value(), 2.5);

    // Taking the mark off leaves the exchange to the next pass.
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 1; }));
    keepAction(*window().makeRowMenu(old[0]))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !model().row(0).pinned; }));
    std::int64_t removedNow = -1;
    core->retention().apply(core->retention().policy(), [&](std::int64_t count) { removedNow = count; });
    ASSERT_TRUE(waitUntil([&] { return removedNow >= 0; }));
    EXPECT_EQ(removedNow, 1);
    window().search().refresh();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 0; }));
}

// A file of an earlier version (rows, no index) is indexed after it opens: the status bar shows
// a bar until it is done.
TEST_F(StoredTrafficTest, IndexingAnEarlierVersionsFileShowsProgress) {
    store(3000, "legacy.test", now());
    desktop.reset();
    core->shutdown();
    core.reset();
    {
        auto db = SqliteConnection::open(folder.path() / "data" / "transactions.db");
        removeSearchIndex(db);
    }
    openCore();
    openDesktop();
    // Said only when the bar was shown, as it goes.
    ASSERT_TRUE(waitUntil(
        [&] { return window().statusBar()->currentMessage() == "Stored traffic indexed for search"; }, 60000));
    EXPECT_FALSE(window().indexProgressBar().isVisible());
    window().search().searchNow("legacy.test/item/2999");
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 1; }));
}

}  // namespace
}  // namespace morvalen::test
