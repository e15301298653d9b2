/*
 * Checks how exchanges that never went through the proxy appear in the desktop: records added
 * straight to the session, and entries imported from a HAR file. Both tests open the desktop
 * first, then act, then run the event loop with waitUntil before they read the list model or the
 * status bar, because rows and messages arrive through events. Reading the model right after the
 * call could find it still empty.
 */
#include <QStatusBar>

#include <fstream>

#include <nlohmann/json.hpp>

#include "DesktopFixture.h"

namespace morvalen::test {
namespace {

class ClientAndImportTest : public DesktopFixture {};

TEST_F(ClientAndImportTest, TheClientColumnNamesTheSendingProgramAndARemoteClientsAddress) {
    openDesktop();
    const auto recordOf = [](const std::string& path) {
        Transaction::Fields fields;
        fields.timestamp = now();
        fields.method = "GET";
        fields.host = "client.test";
        fields.path = path;
        fields.url = "http://client.test" + path;
        fields.statusCode = 200;
        return fields;
    };
    ClientProcess curl;
    curl.pid = 4711;
    curl.name = "curl";
    curl.commandLine = "curl -x http://127.0.0.1:8888 http://client.test/local";
    curl.uid = 1000;
    ClientProcess remote;
    // No process is set here, just an address, so the cell shows the address where a local client
    // shows name and pid.
    remote.address = "192.168.1.20";
    const Transaction local = Transaction(recordOf("/local")).withClientProcess(std::make_shared<const ClientProcess>(curl));
    const Transaction fromPhone =
        Transaction(recordOf("/phone")).withClientProcess(std::make_shared<const ClientProcess>(remote));
    const Transaction unnamed(recordOf("/unnamed"));
    session().addTransaction(local);
    session().addTransaction(fromPhone);
    session().addTransaction(unnamed);
    const auto& model = window().trafficPane().model();
    ASSERT_TRUE(waitUntil([&] { return model.rowCount() == 3; }));
    // Finds the row by the record's id, so the checks do not depend on the list's order. The
    // result of rowOf is used unchecked, so the wait for three rows must come first.
    const auto cell = [&](const Transaction& t, int role = Qt::DisplayRole) {
        return model.data(model.index(*model.rowOf(t.id()), app::TrafficListModel::clientColumn), role).toString();
    };
    EXPECT_EQ(model.headerData(app::TrafficListModel::clientColumn, Qt::Horizontal, Qt::DisplayRole), "Client");
    EXPECT_EQ(cell(local), "curl (4711)");
    EXPECT_EQ(cell(local, Qt::ToolTipRole).toStdString(), curl.commandLine);
    EXPECT_EQ(cell(fromPhone), "192.168.1.20");
    EXPECT_EQ(cell(unnamed), "");
}

TEST_F(ClientAndImportTest, FileImportHarStoresTheEntriesAndTheListShowsThem) {
    openDesktop();
    const std::string file = (folder.path() / "browser.har").string();
    // The first entry is complete; the second has no URL and no response and is the one counted as
    // skipped. The temporary stream closes at the end of the statement, so the text is on disk
    // before the import reads it.
    std::ofstream(file) << nlohmann::json{
        {"log",
         {{"version", "1.2"},
          {"entries",
           {{{"startedDateTime", "2026-12-01T10:00:00.000Z"},
             {"time", 5},
             {"request", {{"method", "GET"}, {"url", "http://imported.test/from-browser"}}},
             {"response", {{"status", 204}}}},
            {{"request", {{"method", "GET"}}}}}}}}}
                               .dump();
    window().commands().setOpenFileChooser([&](QWidget*, const QString&) { return QString::fromStdString(file); });
    window().importHarAction().trigger();
    ASSERT_TRUE(waitUntil([&] { return window().statusBar()->currentMessage().startsWith("Imported"); }));
    EXPECT_EQ(window().statusBar()->currentMessage().toStdString(),
              "Imported 1 exchange from " + file + " (skipped 1 unreadable entry)");
    const auto& model = window().trafficPane().model();
    // The status message does not prove that the list has its row yet, so the row is waited for
    // separately.
    ASSERT_TRUE(waitUntil([&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.row(row).path == "/from-browser") return true;
        }
        return false;
    }));

    // A file that is not HAR says so and stores nothing.
    std::ofstream(file, std::ios::trunc) << "<html></html>";
    window().importHarAction().trigger();
    ASSERT_TRUE(waitUntil([&] { return window().statusBar()->currentMessage().contains("not a HAR file"); }));
}

}  // namespace
}  // namespace morvalen::test
