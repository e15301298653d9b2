#include "DesktopFixture.h"

namespace morvalen::test {
namespace {

class EditReplayTest : public DesktopFixture {};

TEST_F(EditReplayTest, TheEditedCopyReachesTheOriginAndIsListedAsANewExchange) {
    openDesktop();
    startProxy();
    const auto captured = runCurl({"-s", "-o", "/dev/null", "-x", "127.0.0.1:" + std::to_string(session().proxyPort()),
                                   "-X", "POST", "-H", "Content-Type: application/json", "-H", "X-Trace: first",
                                   "--data", R"({"name":"ada","tags":[1,2]})", origin.url("/items")});
    ASSERT_EQ(captured.exitCode, 0) << captured.err;
    app::TrafficPane& list = window().trafficPane();
    ASSERT_TRUE(waitUntil([&] { return list.model().rowCount() == 1; }));
    const Uuid original = list.model().row(0).id;
    list.select(original);  // the list stays still under a selection; the banner counts the replay

    app::EditReplayDialog& dialog = window().editReplayDialog();
    window().openEditReplay(original);
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));
    EXPECT_EQ(dialog.methodField().text(), "POST");
    EXPECT_EQ(dialog.urlField().text(), QString::fromStdString(origin.url("/items")));
    EXPECT_EQ(dialog.bodyEditor().toPlainText(), R"({"name":"ada","tags":[1,2]})");

    // Edits: method, path, one header changed, one added twice (the later wins), one row
    // without a name, the body formatted.
    dialog.methodField().setText("PUT");
    dialog.urlField().setText(QString::fromStdString(origin.url("/items/7?v=2")));
    const auto& rows = dialog.headerRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key == "X-Trace") dialog.rowEditors(i).value->setText("edited");
    }
    const auto addRow = [&](const QString& name, const QString& value) {
        dialog.addHeaderButton().click();
        const auto& editors = dialog.rowEditors(dialog.headerRows().size() - 1);
        editors.name->setText(name);
        editors.value->setText(value);
    };
    addRow("X-Added", "one");
    addRow("", "no name");
    addRow("X-Added", "two");
    dialog.formatJsonButton().click();
    EXPECT_EQ(dialog.bodyEditor().toPlainText(), "{\n  \"name\": \"ada\",\n  \"tags\": [\n    1,\n    2\n  ]\n}");

    dialog.sendButton().click();
    EXPECT_FALSE(dialog.isVisible()) << "the dialog closes without waiting for the answer";

    // The replay is recorded like captured traffic: the banner counts it, and it is listed.
    ASSERT_TRUE(waitUntil([&] { return list.pendingCount() == 1; }));
    list.select(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return list.model().rowCount() == 2; }));
    EXPECT_EQ(list.model().row(0).method, "PUT");
    EXPECT_EQ(list.model().row(0).path, "/items/7");

    ASSERT_EQ(origin.requests().size(), 2u);
    const OriginRequest replayed = origin.requests()[1];
    EXPECT_EQ(replayed.requestLine, "PUT /items/7?v=2 HTTP/1.1");
    EXPECT_EQ(replayed.header("X-Trace"), "edited");
    // Two rows with one name are two fields, in row order.
    EXPECT_EQ(replayed.header("X-Added"), "one");
    EXPECT_NE(replayed.head.find("X-Added: two"), std::string::npos);
    EXPECT_EQ(replayed.header("Content-Type"), "application/json");
    EXPECT_EQ(replayed.body, "{\n  \"name\": \"ada\",\n  \"tags\": [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(replayed.head.find("no name"), std::string::npos);
}

TEST_F(EditReplayTest, FormatJsonLeavesTextThatIsNotJsonAndRemovedRowsAreNotSent) {
    openDesktop();
    Transaction::Fields fields;
    fields.method = "POST";
    fields.url = origin.url("/form");
    fields.requestHeaders = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Drop", "1"}};
    fields.requestBody = "a=1&b=2";
    app::EditReplayDialog& dialog = window().editReplayDialog();
    dialog.openFor(Transaction(std::move(fields)));
    dialog.formatJsonButton().click();
    EXPECT_EQ(dialog.bodyEditor().toPlainText(), "a=1&b=2");

    ASSERT_EQ(dialog.headerRows().size(), 2u);
    dialog.rowEditors(1).remove->click();
    ASSERT_EQ(dialog.headerRows().size(), 1u);
    dialog.sendButton().click();
    ASSERT_TRUE(waitUntil([&] { return window().trafficPane().model().rowCount() == 1; }));
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].header("X-Drop"), "");
    EXPECT_EQ(origin.requests()[0].body, "a=1&b=2");
}

}  // namespace
}  // namespace morvalen::test
