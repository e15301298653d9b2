/*
 * Drives a desktop window and checks how its request list, selection, banner and inspector change
 * together. Exchanges enter either straight through the session or as requests sent by the
 * fixture, and the tests read the result back from the list model and the pane. Searches and
 * arrivals finish later, so waitUntil polls for the expected state, or for a counted resultsReady
 * signal, before the checks that depend on it. A signal spy must exist before the action whose
 * signal it counts. While a row is selected, new exchanges are only counted under the banner;
 * without a selection they are listed.
 */
#include <QLineEdit>
#include <QTableView>

#include "DesktopFixture.h"

namespace morvalen::test {
namespace {

class TrafficListTest : public DesktopFixture {
protected:
    // Reads the model from the top row down, so comparing the result checks the order of the rows
    // as well as their content.
    std::vector<std::string> listedPaths() {
        std::vector<std::string> paths;
        const auto& model = window().trafficPane().model();
        for (int row = 0; row < model.rowCount(); ++row) paths.push_back(model.row(row).path);
        return paths;
    }
};

TEST_F(TrafficListTest, AnExchangeThatEndedEarlyShowsADashAndAStreamsRowIsReplacedInPlace) {
    openDesktop();
    // Both records carry status 200, so the dash expected for the abandoned one can only come from
    // its error text.
    const auto recordOf = [](const std::string& path) {
        Transaction::Fields fields;
        fields.timestamp = now();
        fields.method = "GET";
        fields.host = "live.test";
        fields.path = path;
        fields.url = "http://live.test" + path;
        fields.statusCode = 200;
        return fields;
    };
    Transaction::Fields abandoned = recordOf("/download");
    abandoned.error = "client closed";
    Transaction::Fields stream = recordOf("/events");
    stream.inProgress = true;
    // Kept in a variable because its id finds the row later and is reused to send the update.
    const Transaction listed(stream);
    session().addTransaction(Transaction(abandoned));
    session().addTransaction(listed);
    app::TrafficPane& pane = window().trafficPane();
    const auto& model = pane.model();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 2; }));
    // Looks the row up by id on every call, so it reads the right one wherever it stands. The id
    // must be listed: the optional from rowOf is dereferenced unchecked, which is why the wait for
    // two rows comes first.
    const auto cell = [&](const Uuid& id, int column, int role = Qt::DisplayRole) {
        return model.data(model.index(*model.rowOf(id), column), role).toString();
    };
    // The test does not rely on which of the two rows comes first: if row 0 is the stream, the
    // failed one is row 1, otherwise it is row 0.
    const Uuid failedId = model.row(model.row(0).id == listed.id() ? 1 : 0).id;
    EXPECT_EQ(cell(failedId, app::TrafficListModel::statusColumn), "—");
    EXPECT_EQ(cell(failedId, app::TrafficListModel::statusColumn, Qt::ToolTipRole), "client closed");
    EXPECT_EQ(cell(listed.id(), app::TrafficListModel::statusColumn), "200");
    EXPECT_EQ(cell(listed.id(), app::TrafficListModel::durationColumn), "…");

    // Under a selection the list does not move, yet the stream's row shows its end.
    pane.select(listed.id());
    stream.inProgress = false;
    stream.duration = 2.5;
    // Passing the listed id turns this into an update of the existing row; the row count therefore
    // stays at 2 and nothing is added to the pending count.
    session().addTransaction(Transaction(listed.id(), stream));
    // The row count cannot tell when the update lands, so the wait watches the duration cell lose
    // its ellipsis.
    ASSERT_TRUE(waitUntil([&] { return cell(listed.id(), app::TrafficListModel::durationColumn) != "…"; }));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(pane.pendingCount(), 0) << "an update is not a new request";
    EXPECT_EQ(pane.selectedId(), listed.id());
}

TEST_F(TrafficListTest, ABurstOfKeystrokesStartsOneSearch) {
    openWithTraffic(3);
    // Opening the window with traffic may already have started searches, so only the difference
    // from here on counts.
    const int before = window().search().searchesStarted();
    QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
    // Sends five separate key presses. A search for each key would raise the counter by 5; the
    // expected rise is 1.
    QTest::keyClicks(&window().toolbar().searchField(), "item1");
    ASSERT_TRUE(waitUntil([&] { return results.count() == 1; }));
    EXPECT_EQ(window().search().searchesStarted(), before + 1);
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"/item1"}));

    // A query that matches nothing shows why the list is empty.
    QSignalSpy more(&window().search(), &app::TrafficSearch::resultsReady);
    // The second spy starts from zero; the first already holds one signal and would satisfy a wait
    // for one.
    window().toolbar().searchField().setText("status:404");
    ASSERT_TRUE(waitUntil([&] { return more.count() == 1; }));
    EXPECT_EQ(window().trafficPane().emptyStateTitle(), "No Results");
}

TEST_F(TrafficListTest, TheNewestArrivalIsSelectedOnlyWhenNewestComeFirst) {
    openWithTraffic(1);
    // Nothing here calls select, so the selection can only come from the window's own handling of
    // the arrival.
    ASSERT_TRUE(waitUntil([&] { return window().trafficPane().selectedId().has_value(); }));
    EXPECT_EQ(window().trafficPane().model().row(0).path, "/item0");
    EXPECT_EQ(*window().trafficPane().selectedId(), window().trafficPane().model().row(0).id);
    // The inspector shows the selected exchange, fetched whole from the database.
    ASSERT_TRUE(waitUntil([&] {
        // Fetched anew on each poll, because it is null as long as the inspector shows no
        // exchange.
        app::TransactionSections* sections = window().inspector().sections();
        return sections != nullptr && sections->responseBody().shownText() == "hello";
    }));
}

TEST_F(TrafficListTest, ArrivalsWhileARowIsSelectedOnlyCountTowardsTheBanner) {
    openWithTraffic(2);
    app::TrafficPane& pane = window().trafficPane();
    // Newest come first, so of two rows index 1 is the older one, /item0.
    const Uuid chosen = pane.model().row(1).id;
    pane.select(chosen);

    sendRequests(3, "/later");
    ASSERT_TRUE(waitUntil([&] { return pane.pendingCount() == 3; }));
    EXPECT_EQ(pane.bannerText(), "⟳  3 new requests");
    EXPECT_EQ(pane.model().rowCount(), 2) << "the list does not move under the selection";
    EXPECT_EQ(pane.selectedId(), chosen);

    sendRequests(1, "/last");
    // The count adds up over separate batches: 3 waiting requests and 1 more make 4.
    ASSERT_TRUE(waitUntil([&] { return pane.pendingCount() == 4; }));

    // Clearing the selection shows what came in.
    QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
    pane.select(std::nullopt);
    // The spy was set up before the selection was cleared, so a result that arrives quickly is not
    // missed.
    ASSERT_TRUE(waitUntil([&] { return results.count() >= 1; }));
    EXPECT_EQ(pane.bannerText(), "");
    // 2 rows listed at the start, 3 from the first batch and 1 from the second make 6.
    EXPECT_EQ(pane.model().rowCount(), 6);
}

TEST_F(TrafficListTest, OneArrivalReadsAsOneNewRequest) {
    openWithTraffic(1);
    app::TrafficPane& pane = window().trafficPane();
    // Without a selection the arrival would be listed directly and there would be no banner to
    // read.
    pane.select(pane.model().row(0).id);
    sendRequests(1, "/later");
    ASSERT_TRUE(waitUntil([&] { return pane.pendingCount() == 1; }));
    EXPECT_EQ(pane.bannerText(), "⟳  1 new request");
}

TEST_F(TrafficListTest, TheSelectionSurvivesANewSortOrderAndBodiesSwitch) {
    openWithTraffic(3);
    app::TrafficPane& pane = window().trafficPane();
    const Uuid chosen = pane.model().row(1).id;
    pane.select(chosen);
    // Each control gets a fresh spy, so exactly one finished search is expected for each click.
    for (QToolButton* control : {&window().toolbar().sortButton(), &window().toolbar().bodiesSwitch()}) {
        QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
        control->click();
        ASSERT_TRUE(waitUntil([&] { return results.count() == 1; }));
        EXPECT_EQ(pane.selectedId(), chosen);
        // The pane's selected id and the highlight in the table are read separately, since a model
        // filled anew could keep one and lose the other. The highlighted row is compared by id, as
        // its number may change.
        const QModelIndexList highlighted = pane.view().selectionModel()->selectedRows();
        ASSERT_EQ(highlighted.size(), 1);
        EXPECT_EQ(pane.model().row(highlighted.first().row()).id, chosen);
    }
    // The sort button was clicked once, which turned newest first into oldest first; the bodies
    // switch leaves the order alone.
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"/item0", "/item1", "/item2"})) << "oldest first";
}

TEST_F(TrafficListTest, RemovedExchangesDoNotComeBackWithTheNextSearch) {
    openWithTraffic(2);
    app::TrafficPane& pane = window().trafficPane();
    const Uuid removed = pane.model().row(0).id;
    window().removeTransaction(removed);
    // Checked without a wait: the row has to be gone as soon as removeTransaction returns.
    EXPECT_EQ(pane.model().rowCount(), 1);
    const auto& listed = session().transactions.get();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(),
                             [&](const TransactionRow& row) { return row->id == removed; }))
        << "an export of the session would still carry it";

    QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
    // A new search would list the exchange again if it were still stored, so the removal has to
    // reach further than the visible rows.
    window().search().refresh();
    ASSERT_TRUE(waitUntil([&] { return results.count() == 1; }));
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"/item0"}));
    bool fetched = false;
    // Starts out filled, so that an empty value at the end must have been delivered by the
    // callback.
    std::optional<Transaction> stored = Transaction({});
    core->database().fetchTransaction(removed, [&](std::optional<Transaction> found) {
        stored = std::move(found);
        fetched = true;
    });
    ASSERT_TRUE(waitUntil([&] { return fetched; }));
    EXPECT_FALSE(stored.has_value());
}

}  // namespace
}  // namespace morvalen::test

namespace morvalen::test {
namespace {

TEST_F(TrafficListTest, WhatRemovesTheSelectedExchangeEmptiesTheInspector) {
    openWithTraffic(2);
    app::TrafficPane& pane = window().trafficPane();
    // The inspector has sections only while it shows an exchange, so a null pointer stands for the
    // empty state.
    const auto showsAnExchange = [&] { return window().inspector().sections() != nullptr; };

    // A search that no longer lists the selected exchange.
    pane.select(pane.model().row(0).id);
    ASSERT_TRUE(waitUntil(showsAnExchange));
    window().search().searchNow("no-such-path");
    ASSERT_TRUE(waitUntil([&] { return !pane.selectedId(); }));
    EXPECT_FALSE(showsAnExchange());
    // The empty query brings both rows back, so the loop below starts from a filled list.
    window().search().searchNow("");
    ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() == 2; }));

    // Clear Session and Clear History, with arrivals waiting under the selection: the list and
    // the inspector empty, and what comes in afterwards is listed, not counted under a banner.
    for (QAction* clear : {window().actions().clearSession, window().actions().clearHistory}) {
        SCOPED_TRACE(clear->text().toStdString());
        sendRequests(1, "/before");
        // A pass does not start with an empty list: two rows are left before the first, and
        // /after0 before the second. Hence a lower bound instead of an exact count.
        ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() >= 1 && pane.selectedId(); }));
        pane.select(pane.model().row(pane.model().rowCount() - 1).id);
        ASSERT_TRUE(waitUntil(showsAnExchange));
        clear->trigger();
        ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() == 0 && !pane.selectedId(); }));
        EXPECT_FALSE(showsAnExchange());
        EXPECT_EQ(pane.emptyStateTitle(), "No Traffic Yet");
        sendRequests(1, "/after");
        // If the selection had outlived the clearing, this request would wait under the banner and
        // the count would stay at 0.
        ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() == 1; }));
        EXPECT_EQ(pane.bannerText(), "");
        // sendRequests appends an index from zero to the path, so a single request for /after is
        // listed as /after0.
        EXPECT_EQ(listedPaths(), (std::vector<std::string>{"/after0"}));
    }
}

TEST_F(TrafficListTest, RemovingUnderTheBannerLeavesNoGhostRow) {
    openWithTraffic(2);
    app::TrafficPane& pane = window().trafficPane();
    const Uuid removed = pane.model().row(1).id;
    pane.select(removed);
    sendRequests(2, "/later");
    ASSERT_TRUE(waitUntil([&] { return pane.pendingCount() == 2; }));

    window().removeSelected();
    // Removing the selected row also ends the selection, which lets the waiting requests in: 2 - 1
    // + 2 = 3.
    ASSERT_TRUE(waitUntil([&] { return pane.model().rowCount() == 3; }));
    EXPECT_FALSE(pane.model().rowOf(removed).has_value());
    QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
    // Searches once more, so that a row missing only until the next result would show up again
    // here.
    window().search().refresh();
    ASSERT_TRUE(waitUntil([&] { return results.count() == 1; }));
    EXPECT_EQ(pane.model().rowCount(), 3);
    EXPECT_FALSE(pane.model().rowOf(removed).has_value());
}

TEST_F(TrafficListTest, TheArrivalSelectedIsTheNewOneEvenWhileAnOlderSearchIsRunning) {
    openWithTraffic(1);
    app::TrafficPane& pane = window().trafficPane();
    const Uuid older = pane.model().row(0).id;
    pane.select(std::nullopt);  // also cancels the first arrival's own selection, if still due
    // A search still running when the request arrives lists the older row only; the row chosen
    // must come from a search that sees the arrival.
    window().search().refresh();
    sendRequests(1, "/new");
    // Both conditions are needed: a selection alone could come from the older search, and two rows
    // alone could be listed before one is selected.
    ASSERT_TRUE(waitUntil([&] { return pane.selectedId().has_value() && pane.model().rowCount() == 2; }));
    EXPECT_NE(*pane.selectedId(), older);
    EXPECT_EQ(pane.model().row(*pane.model().rowOf(*pane.selectedId())).path, "/new0");
}

TEST_F(TrafficListTest, ClearSessionEmptiesTheList) {
    openWithTraffic(2);
    QSignalSpy results(&window().search(), &app::TrafficSearch::resultsReady);
    window().actions().clearSession->trigger();
    ASSERT_TRUE(waitUntil([&] { return results.count() >= 1; }));
    EXPECT_EQ(window().trafficPane().model().rowCount(), 0);
    EXPECT_EQ(window().trafficPane().emptyStateTitle(), "No Traffic Yet");
    // With no exchanges left there is nothing to export, so the action has to be disabled as well.
    EXPECT_FALSE(window().actions().exportAll->isEnabled());
}

}  // namespace
}  // namespace morvalen::test
