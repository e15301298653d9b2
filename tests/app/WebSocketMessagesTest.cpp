// The Messages view of a WebSocket exchange, on a real core and proxy with a real WebSocket
// origin and client.
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include "DesktopFixture.h"
#include "support/Process.h"

namespace morvalen::test {
namespace {

// Feeds the inspector from two sides: a recorded session loaded from the core, then made-up
// messages handed directly to the pane.
class WebSocketMessagesTest : public DesktopFixture {
protected:
    app::InspectorPane& pane() { return window().inspector(); }

    // The WebSocket exchange, whole, once its end is listed.
    std::optional<Transaction> endedWebSocket() {
        // Status 101 alone would also match a socket that is still open, so the row must have left
        // the in-progress state too. The row supplies only the id; the whole exchange then arrives
        // through a callback. The checks are EXPECT because GoogleTest's fatal ASSERT macros work
        // only in functions that return void; a failure shows up as an empty result.
        std::optional<Uuid> id;
        EXPECT_TRUE(waitUntil([&] {
            for (const TransactionRow& row : session().transactions.get()) {
                if (row->statusCode == 101 && !row->inProgress) id = row->id;
            }
            return id.has_value();
        }));
        if (!id) return std::nullopt;
        std::optional<Transaction> loaded;
        bool done = false;
        session().loadTransaction(*id, [&](std::optional<Transaction> found) {
            loaded = std::move(found);
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return loaded;
    }
};

TEST_F(WebSocketMessagesTest, ListsFiltersAndShowsEachMessageAndFollowsNewOnesUnlessScrolledUp) {
    openDesktop();
    startProxy();
    const ProcessResult run = runProcess(
        {"/usr/bin/python3", std::string(MORVALEN_SOURCE_DIR) + "/tests/support/websocket_session.py",
         std::to_string(session().proxyPort()), "window"});
    // The script has exited by now, so its socket session is over before the exchange is looked
    // up.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto exchange = endedWebSocket();
    ASSERT_TRUE(exchange);
    ASSERT_TRUE(exchange->webSocket());
    // Only messages count here: rows 0 and 2 were sent, while the close frame in row 4 is left
    // out.
    EXPECT_EQ(exchange->webSocket()->sentMessages, 2u);
    EXPECT_EQ(exchange->webSocket()->closeCode, 1000);

    pane().showTransaction(*exchange);
    app::WebSocketMessagesView* view = pane().messages();
    ASSERT_NE(view, nullptr);
    // Four messages and the two close frames, each way in turn; deflated text reads as sent.
    ASSERT_TRUE(waitUntil([&] { return view->list()->count() == 6; }));
    EXPECT_TRUE(view->list()->item(0)->text().startsWith(QString::fromUtf8("\u2191 ")));
    EXPECT_TRUE(view->list()->item(1)->text().startsWith(QString::fromUtf8("\u2193 ")));
    EXPECT_TRUE(view->list()->item(0)->text().contains("hello window words"));
    EXPECT_TRUE(view->list()->item(2)->text().contains("binary"));
    EXPECT_TRUE(view->list()->item(4)->text().contains("close 1000 done"));

    // Typed in capitals to show that case is ignored. The binary message also ends in "window" but
    // is not matched, which leaves 2 rows.
    view->filter()->setText("WINDOW");
    ASSERT_EQ(view->list()->count(), 2);
    view->list()->setCurrentRow(1);
    EXPECT_TRUE(view->content()->toPlainText().startsWith("hello window words"));
    view->filter()->clear();
    // With the filter cleared, index 2 refers to the full list again, where it is the binary
    // message.
    view->list()->setCurrentRow(2);
    EXPECT_EQ(view->format()->currentText(), "Hex");
    EXPECT_TRUE(view->content()->toPlainText().startsWith("00 01 02 ff 77 69 6e 64"))
        << view->content()->toPlainText().toStdString();
    view->format()->setCurrentIndex(view->format()->findText("Text"));
    EXPECT_TRUE(view->content()->toPlainText().endsWith("window"));

    // New messages: followed at the bottom, not once the user scrolled up.
    auto more = [&](std::uint64_t from, int count) {
        std::vector<WebSocketMessage> batch;
        for (int i = 0; i < count; ++i) {
            WebSocketMessage message;
            message.transactionId = exchange->id();
            message.sequence = from + static_cast<std::uint64_t>(i);
            message.time = now();
            message.payload = "{\"tick\": " + std::to_string(i) + "}";
            message.length = message.payload.size();
            batch.push_back(message);
        }
        pane().addWebSocketMessages(batch);
    };
    view->resize(600, 400);
    view->show();
    more(100, 200);
    QScrollBar* bar = view->list()->verticalScrollBar();
    // Without a scroll range the next check would compare 0 with 0 and prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    more(300, 50);
    EXPECT_EQ(bar->value(), 0);
    // 6 rows from the session plus 200 and 50 make 256, so the last index is 255. It holds the
    // second batch's last message, whose tick is 49.
    EXPECT_EQ(view->list()->count(), 256);
    view->list()->setCurrentRow(255);
    EXPECT_EQ(view->format()->currentText(), "JSON");
    EXPECT_EQ(view->content()->toPlainText(), "{\n  \"tick\": 49\n}");
}

}  // namespace
}  // namespace morvalen::test
