#include <QCheckBox>

#include "DesktopFixture.h"

namespace morvalen::test {
namespace {

using app::InspectorViewMode;

Transaction exchange(ProtocolType type, std::string requestBody, std::string responseBody,
                     http::HttpHeaders responseHeaders = {}) {
    Transaction::Fields fields;
    fields.method = "POST";
    fields.url = "http://api.example.com/graphql";
    fields.statusCode = 200;
    fields.requestBody = std::move(requestBody);
    fields.responseBody = std::move(responseBody);
    fields.responseHeaders = std::move(responseHeaders);
    fields.protocolType = type;
    return Transaction(std::move(fields));
}

class InspectorTest : public DesktopFixture {
protected:
    app::InspectorPane& pane() { return window().inspector(); }
};

TEST_F(InspectorTest, GraphQLOpensInItsViewAndOtherTypesShowTheSections) {
    openDesktop();
    const Transaction graphQL =
        exchange(ProtocolType::graphql, R"({"query":"query Viewer { viewer { login } }"})", R"({"data":{"viewer":1}})");
    const Transaction rest = exchange(ProtocolType::rest, "", "ok");
    const Transaction jsonRpc = exchange(ProtocolType::jsonrpc, R"({"jsonrpc":"2.0","method":"m","id":1})", "{}");

    pane().showTransaction(graphQL);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::graphql);
    ASSERT_NE(pane().graphQL(), nullptr);
    EXPECT_TRUE(pane().offersViewMode());
    ASSERT_TRUE(waitUntil([&] { return pane().graphQL()->isReady(); }));

    // The picker's Raw shows the five sections of the same exchange.
    pane().setViewMode(InspectorViewMode::raw);
    ASSERT_NE(pane().sections(), nullptr);
    EXPECT_EQ(pane().graphQL(), nullptr);

    // JSON-RPC keeps the mode, and always shows the sections.
    pane().showTransaction(jsonRpc);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::raw);
    pane().setViewMode(InspectorViewMode::graphql);
    pane().showTransaction(jsonRpc);
    EXPECT_NE(pane().sections(), nullptr);
    EXPECT_FALSE(pane().offersViewMode());

    pane().showTransaction(rest);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::raw);
    EXPECT_NE(pane().sections(), nullptr);
    EXPECT_FALSE(pane().offersViewMode());

    pane().showTransaction(graphQL);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::graphql);
    EXPECT_NE(pane().graphQL(), nullptr);

    pane().showTransaction(std::nullopt);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::raw);
    EXPECT_EQ(pane().sections(), nullptr);
    EXPECT_EQ(pane().graphQL(), nullptr);
}

TEST_F(InspectorTest, ABinaryResponseThroughTheProxyIsAHexDumpWithItsSize) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    TestOrigin images([&](const OriginRequest&) { return TestOrigin::text(200, png, {{"Content-Type", "image/png"}}); });
    openDesktop();
    startProxy();
    ASSERT_EQ(runCurl({"-s", "-o", "/dev/null", "-x", "127.0.0.1:" + std::to_string(session().proxyPort()),
                       images.url("/logo.png")})
                  .exitCode,
              0);
    app::TrafficPane& list = window().trafficPane();
    ASSERT_TRUE(waitUntil([&] { return list.model().rowCount() == 1; }));
    list.select(list.model().row(0).id);
    ASSERT_TRUE(waitUntil([&] { return pane().sections() != nullptr; }));

    app::BodyView& body = pane().sections()->responseBody();
    EXPECT_TRUE(body.isBinary());
    EXPECT_EQ(body.shownText(), "00000000  89 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52  |.PNG........IHDR|\n");
    EXPECT_FALSE(body.shownText().contains(QChar(0xFFFD)));
}

TEST_F(InspectorTest, ALargeJsonBodyIsPagedAndItsPrettyFormArrivesFromAWorker) {
    openDesktop();
    std::string json = "[";
    for (int i = 0; i < 120000; ++i) json += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
    json += "]";
    ASSERT_GT(json.size(), app::PagedTextView::pageBytes);
    pane().showTransaction(exchange(ProtocolType::rest, "", json, {{"Content-Type", "application/json"}}));
    app::BodyView& body = pane().sections()->responseBody();
    // One line of minified JSON: pages of 64 KiB, since a text view lays a line out whole.
    EXPECT_EQ(body.shownText().size(), static_cast<qsizetype>(app::PagedTextView::longLineBytes));
    ASSERT_NE(body.prettySwitch(), nullptr);

    QSignalSpy pretty(&pane(), &app::InspectorPane::prettyBodyShown);
    body.prettySwitch()->setChecked(true);
    EXPECT_FALSE(body.prettyShown()) << "formatting does not hold the window";
    ASSERT_TRUE(waitUntil([&] { return pretty.count() == 1; }));
    EXPECT_TRUE(body.shownText().startsWith("[\n  {\n    \"id\": 0\n  },"));
    // Short lines: a page holds up to 1 MiB and ends after a whole line.
    EXPECT_LE(body.shownText().toUtf8().size(), static_cast<qsizetype>(app::PagedTextView::pageBytes));
    EXPECT_GT(body.shownText().toUtf8().size(), static_cast<qsizetype>(app::PagedTextView::pageBytes) - 100);
    EXPECT_TRUE(body.shownText().endsWith('\n'));

    // The choice holds for the next selection.
    QSignalSpy next(&pane(), &app::InspectorPane::prettyBodyShown);
    pane().showTransaction(exchange(ProtocolType::rest, "", R"({"b":1})"));
    ASSERT_TRUE(waitUntil([&] { return next.count() == 1; }));
    EXPECT_EQ(pane().sections()->responseBody().shownText(), "{\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace morvalen::test
