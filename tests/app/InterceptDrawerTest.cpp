// The intercept drawer on the real session and proxy: curl clients whose requests and responses
// pause, an origin on loopback, and the drawer's own buttons, keys and clicks.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTest>

#include <memory>

#include "AsyncCurl.h"
#include "BodyBytes.h"
#include "DesktopFixture.h"
#include "TabStops.h"
#include "app/inspector/logic/BodyKind.h"
#include "app/intercept/PausedStopPrompt.h"

namespace morvalen::test {
namespace {

class InterceptDrawerTest : public DesktopFixture {
protected:
    app::InterceptDrawer& drawer() { return window().interceptDrawer(); }

    // Opens the window, starts the proxy and pauses requests (or only responses).
    void interceptEverything(bool responsesOnly = false) {
        openDesktop();
        startProxy();
        session().breakOnRequests.set(!responsesOnly);
        session().breakOnResponses.set(responsesOnly);
        session().breakpointsEnabled.set(true);
    }

    // A client whose request goes through the proxy; "-w" appends the status on a line of its own.
    std::unique_ptr<AsyncCurl> send(const std::string& path, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"-x", proxyAddress(), "-w", "\n%{http_code}"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(origin.url(path));
        return std::make_unique<AsyncCurl>(arguments);
    }

    bool waitForPaused(std::size_t count) {
        return waitUntil([&] { return session().pausedRequests.get().size() == count; });
    }

    static std::string statusOf(AsyncCurl& client) {
        const std::string& out = client.result().out;
        return out.substr(out.rfind('\n') + 1);
    }
};

TEST_F(InterceptDrawerTest, AnEditedRequestReachesTheOriginAsEditedAndCtrlReturnSendsIt) {
    interceptEverything();
    auto client = send("/submit", {"-H", "X-Trace: one", "-H", "Accept: */*", "--data", "a=1"});
    ASSERT_TRUE(waitForPaused(1));
    ASSERT_TRUE(drawer().isVisible());
    ASSERT_FALSE(drawer().isListMode()) << "the first paused item opens in the editor";
    app::BreakpointEditor& editor = drawer().editor();
    EXPECT_EQ(drawer().countLabel().text(), "✋ 1 intercepted");
    EXPECT_EQ(editor.methodField().text(), "POST");
    EXPECT_EQ(editor.urlField().text().toStdString(), origin.url("/submit"));
    EXPECT_EQ(editor.bodyEditor().toPlainText(), "a=1");
    // One row per field, in the order they came.
    std::vector<http::HttpHeader> rows;
    for (const auto& row : editor.headers().rows()) rows.push_back({row.key, row.value});
    EXPECT_EQ(rows, session().pausedRequests.get().at(0).headers.fields());

    editor.methodField().setText("PUT");
    editor.urlField().setText(QString::fromStdString(origin.url("/edited?x=1")));
    for (std::size_t row = 0; editor.headers().nameField(row) != nullptr; ++row) {
        if (editor.headers().nameField(row)->text() == "X-Trace") editor.headers().valueField(row)->setText("two");
    }
    QLineEdit& added = editor.headers().addRow();
    added.setText("X-Added");
    editor.headers().valueField(editor.headers().rows().size() - 1)->setText("yes");
    editor.bodyEditor().setPlainText("b=2&c=3");
    editor.bodyEditor().setFocus();
    QTest::keyClick(&editor.bodyEditor(), Qt::Key_Return, Qt::ControlModifier);

    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(statusOf(*client), "200");
    EXPECT_EQ(client->result().out.substr(0, 5), "hello");
    const auto requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, "PUT /edited?x=1 HTTP/1.1");
    EXPECT_EQ(requests[0].header("X-Trace"), "two");
    EXPECT_EQ(requests[0].header("X-Added"), "yes");
    EXPECT_EQ(requests[0].body, "b=2&c=3");
    EXPECT_TRUE(waitUntil([&] { return !drawer().isVisible(); })) << "nothing is paused any more";
}

TEST_F(InterceptDrawerTest, AnEditedResponseReachesTheClientWithItsNewStatusAndBody) {
    interceptEverything(/*responsesOnly=*/true);
    auto client = send("/page");
    ASSERT_TRUE(waitForPaused(1));
    app::BreakpointEditor& editor = drawer().editor();
    EXPECT_TRUE(editor.statusField().isVisible());
    EXPECT_FALSE(editor.urlField().isVisible()) << "a response's URL is shown, not edited";
    EXPECT_EQ(editor.statusField().text(), "200");
    EXPECT_EQ(editor.bodyEditor().toPlainText(), "hello");
    editor.statusField().setText("418");
    editor.bodyEditor().setPlainText("short and stout");
    editor.forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(client->result().out, "short and stout\n418");
}

TEST_F(InterceptDrawerTest, FieldsThatCannotBeSentAreShownAndNothingIsSentUntilTheyAreFixed) {
    interceptEverything();
    auto client = send("/fine");
    ASSERT_TRUE(waitForPaused(1));
    app::BreakpointEditor& editor = drawer().editor();
    editor.urlField().setText("not a url");
    editor.headers().addRow().setText("Bad Name");
    editor.forwardButton().click();
    EXPECT_TRUE(editor.problemsLabel().isVisible());
    EXPECT_TRUE(editor.problemsLabel().text().contains("URL"));
    EXPECT_TRUE(editor.problemsLabel().text().contains("\"Bad Name\" is not a valid header name"));
    drawer().forwardAll();  // carries the shown item's edit, so it is refused as well
    QCoreApplication::processEvents();
    EXPECT_EQ(session().pausedRequests.get().size(), 1u) << "still paused";
    EXPECT_FALSE(client->finished());
    EXPECT_TRUE(origin.requests().empty());

    editor.urlField().setText(QString::fromStdString(origin.url("/fixed")));
    editor.headers().nameField(editor.headers().rows().size() - 1)->clear();  // a row with no name is not sent
    editor.forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(statusOf(*client), "200");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].requestLine, "GET /fixed HTTP/1.1");
}

TEST_F(InterceptDrawerTest, DropAnswersTheClientAndForwardAllAndDropAllResumeEveryItem) {
    interceptEverything();
    auto dropped = send("/dropped");
    ASSERT_TRUE(waitForPaused(1));
    drawer().editor().dropButton().click();
    ASSERT_TRUE(waitUntil([&] { return dropped->finished(); }));
    EXPECT_EQ(statusOf(*dropped), "502");
    EXPECT_TRUE(origin.requests().empty());

    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "Forward All" : "Drop All");
        std::vector<std::unique_ptr<AsyncCurl>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(send("/many" + std::to_string(i)));
            ASSERT_TRUE(waitForPaused(static_cast<std::size_t>(i + 1)));
        }
        EXPECT_TRUE(drawer().isListMode()) << "three paused items switch the drawer to its list";
        (forward ? drawer().forwardAllButton() : drawer().dropAllButton()).click();
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->finished(); });
        }));
        for (auto& client : clients) EXPECT_EQ(statusOf(*client), forward ? "200" : "502");
        EXPECT_TRUE(session().pausedRequests.get().empty());
        EXPECT_FALSE(drawer().isVisible());
    }
    EXPECT_EQ(origin.requests().size(), 3u) << "only the forwarded three reached the origin";
}

TEST_F(InterceptDrawerTest, ListClicksSelectForwardAndOpenRowsAsTheModifiersSay) {
    interceptEverything();
    std::vector<std::unique_ptr<AsyncCurl>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(send("/row" + std::to_string(i)));
        ASSERT_TRUE(waitForPaused(static_cast<std::size_t>(i + 1)));
    }
    ASSERT_TRUE(drawer().isListMode());
    app::PausedRequestListView& list = drawer().listView();
    const auto rowCentre = [&](int row) { return list.visualRect(list.model()->index(row, 0)).center(); };
    const auto selectedUrls = [&] {
        std::set<std::string> urls;
        for (const auto& item : drawer().selection().selectedItems(session().pausedRequests.get())) urls.insert(item.url);
        return urls;
    };

    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(0));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(2));
    EXPECT_EQ(selectedUrls(), (std::set<std::string>{origin.url("/row0"), origin.url("/row2")}));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(3));
    EXPECT_EQ(selectedUrls().size(), 3u) << "rows 2 and 3 from the anchor, row 0 kept";
    EXPECT_EQ(drawer().forwardSelectedButton().text(), "Forward Selected (3)");

    // A row's own Forward button: the row after it takes its place and the selection.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.buttonRect(1, app::PausedRowButton::forward).center());
    ASSERT_TRUE(waitUntil([&] { return clients[1]->finished(); }));
    EXPECT_EQ(selectedUrls(), (std::set<std::string>{origin.url("/row2")}));

    // A double click forwards the row unchanged.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rowCentre(0));
    ASSERT_TRUE(waitUntil([&] { return clients[0]->finished(); }));
    EXPECT_TRUE(drawer().isListMode());

    // A plain click opens the row in the editor (once a second click can no longer come) and
    // leaves the selection alone.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rowCentre(1));
    ASSERT_TRUE(waitUntil([&] { return !drawer().isListMode(); }));
    EXPECT_EQ(drawer().editor().urlField().text().toStdString(), origin.url("/row3"));
    EXPECT_EQ(selectedUrls(), (std::set<std::string>{origin.url("/row2")}));
    drawer().editor().nextButton().click();
    EXPECT_EQ(drawer().editor().urlField().text().toStdString(), origin.url("/row3")) << "Next stops at the last";

    drawer().forwardAll();
    for (auto& client : clients) {
        ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
        EXPECT_EQ(statusOf(*client), "200");
    }
}

TEST_F(InterceptDrawerTest, AHiddenDrawerIsOfferedBackWithTheNumberOfItemsWaitingInIt) {
    interceptEverything();
    QAction& showAgain = *window().actions().showIntercepted;
    EXPECT_FALSE(showAgain.isVisible());
    auto first = send("/first");
    ASSERT_TRUE(waitForPaused(1));
    window().activateWindow();
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_FALSE(drawer().isVisible());
    EXPECT_TRUE(showAgain.isVisible());
    EXPECT_EQ(showAgain.text(), "✋ Show Intercepted (1)");
    EXPECT_TRUE(window().proxyMenu().actions().contains(&showAgain));

    auto second = send("/second");
    ASSERT_TRUE(waitForPaused(2));
    EXPECT_FALSE(drawer().isVisible()) << "new items do not bring it back by themselves";
    EXPECT_EQ(showAgain.text(), "✋ Show Intercepted (2)");

    showAgain.trigger();
    EXPECT_TRUE(drawer().isVisible());
    EXPECT_FALSE(showAgain.isVisible());
    drawer().forwardAllButton().click();
    ASSERT_TRUE(waitUntil([&] { return first->finished() && second->finished(); }));
    EXPECT_EQ(statusOf(*first), "200");
    EXPECT_EQ(statusOf(*second), "200");
}

TEST_F(InterceptDrawerTest, AnArrivingItemDoesNotThrowAwayTypedEdits) {
    interceptEverything();
    auto first = send("/first");
    ASSERT_TRUE(waitForPaused(1));
    drawer().editor().bodyEditor().setPlainText("typed");
    std::vector<std::unique_ptr<AsyncCurl>> more;
    for (int i = 0; i < 2; ++i) {
        more.push_back(send("/more" + std::to_string(i)));
        ASSERT_TRUE(waitForPaused(static_cast<std::size_t>(i + 2)));
    }
    EXPECT_FALSE(drawer().isListMode());
    EXPECT_EQ(drawer().editor().urlField().text().toStdString(), origin.url("/first"));
    EXPECT_EQ(drawer().editor().bodyEditor().toPlainText(), "typed");
    drawer().editor().forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return first->finished(); }));
    EXPECT_EQ(origin.requests().at(0).body, "typed");
    // Two left: the editor shows the first of them.
    ASSERT_TRUE(waitForPaused(2));
    EXPECT_EQ(drawer().editor().urlField().text().toStdString(), origin.url("/more0"));
    drawer().forwardAll();
    for (auto& client : more) ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
}

TEST_F(InterceptDrawerTest, APausedBinaryUploadIsShownAsHexAndForwardedByteForByte) {
    // 64 KiB of every byte value, opening with a typographic quote's bytes, which stay as sent.
    const std::string upload = "\xe2\x80\x9c" + randomBytes(64 * 1024 - 3, 21);
    writeBytes(folder.path() / "upload.bin", upload);
    interceptEverything();
    auto client = send("/upload", {"-H", "Content-Type: application/octet-stream", "--data-binary",
                                   "@" + (folder.path() / "upload.bin").string()});
    ASSERT_TRUE(waitForPaused(1));
    app::BreakpointEditor& editor = drawer().editor();
    app::BinaryBodyEditor& body = editor.binaryBodyEditor();
    EXPECT_TRUE(body.isVisible());
    EXPECT_FALSE(editor.bodyEditor().isVisible()) << "never a text form of the bytes";
    EXPECT_FALSE(editor.prettySwitch().isVisible());
    EXPECT_EQ(body.noteLabel().text(), "Binary body, 65,536 bytes (64.0 KiB): forwarded as received.");
    EXPECT_EQ(body.dump().shownText().left(78).toStdString(), app::hexDump(upload, 0, 16).substr(0, 78));

    // Tab reaches the body's buttons after the header rows and before Forward.
    const std::vector<QWidget*> order = tabStops(window());
    const auto at = [&](QWidget* widget) { return std::find(order.begin(), order.end(), widget) - order.begin(); };
    EXPECT_LT(at(editor.headers().valueField(editor.headers().rows().size() - 1)), at(&body.replaceButton()));
    EXPECT_LT(at(&body.replaceButton()), at(&body.editHexButton()));
    EXPECT_LT(at(&body.editHexButton()), at(&editor.forwardButton()));
    EXPECT_LT(at(&editor.forwardButton()), static_cast<std::ptrdiff_t>(order.size()));

    editor.forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(statusOf(*client), "200");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(sha256(origin.requests()[0].body), sha256(upload));
    EXPECT_EQ(origin.requests()[0].header("Content-Length"), "65536");

    // The next upload edited as hex: hex that does not read is refused beside it, and nothing goes.
    ASSERT_TRUE(waitForPaused(0));
    auto edited = send("/upload", {"-H", "Content-Type: application/octet-stream", "--data-binary",
                                   "@" + (folder.path() / "upload.bin").string()});
    ASSERT_TRUE(waitForPaused(1));
    body.editHexButton().click();
    ASSERT_TRUE(body.hexEditor().isVisible());
    body.hexEditor().setPlainText("de ad b");
    editor.forwardButton().click();
    EXPECT_TRUE(body.problemLabel().isVisible());
    EXPECT_TRUE(body.problemLabel().text().endsWith("The hex digit at line 1, column 7 has no pair: a byte is two digits"));
    EXPECT_EQ(session().pausedRequests.get().size(), 1u) << "still paused";
    body.hexEditor().setPlainText("de ad be ef");
    editor.forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return edited->finished(); }));
    ASSERT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(origin.requests()[1].body, "\xde\xad\xbe\xef");
    EXPECT_EQ(origin.requests()[1].header("Content-Length"), "4");
}

TEST_F(InterceptDrawerTest, APausedCompressedImageGoesOutAsTheOriginSentItUnlessReplaced) {
    const std::string png = imageBytes("PNG", 64, 48);
    const std::string compressed = gzipped(png);
    TestOrigin images([&](const OriginRequest&) {
        return TestOrigin::text(200, compressed, {{"Content-Type", "image/png"}, {"Content-Encoding", "gzip"}});
    });
    interceptEverything(/*responsesOnly=*/true);
    const auto fetch = [&] {
        return std::make_unique<AsyncCurl>(std::vector<std::string>{"-s", "-x", proxyAddress(), images.url("/photo.png")});
    };
    auto client = fetch();
    ASSERT_TRUE(waitForPaused(1));
    app::BinaryBodyEditor& body = drawer().editor().binaryBodyEditor();
    EXPECT_TRUE(body.isVisible());
    EXPECT_EQ(body.noteLabel().text(),
              QString("Binary body, %1 (decoded from gzip): forwarded as received.")
                  .arg(QString::fromStdString(app::byteSizeText(png.size()))));
    drawer().editor().forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(sha256(client->result().out), sha256(compressed)) << "still compressed, byte for byte";

    // Replaced from a file: the client gets the file's bytes, no longer said to be compressed.
    const std::string replacement = imageBytes("PNG", 8, 8);
    writeBytes(folder.path() / "other.png", replacement);
    ASSERT_TRUE(waitForPaused(0));
    auto replaced = fetch();
    ASSERT_TRUE(waitForPaused(1));
    body.setOpenFileChooser([&](QWidget*, const QString&) { return QString::fromStdString((folder.path() / "other.png").string()); });
    body.replaceButton().click();
    drawer().editor().forwardButton().click();
    ASSERT_TRUE(waitUntil([&] { return replaced->finished(); }));
    EXPECT_EQ(sha256(replaced->result().out), sha256(replacement));
}

// Answers the question about paused requests once it shows: the button with this text, or
// Escape when empty. Returns the question's text through `asked`.
void answerPausedStopPrompt(const QString& button, QString& asked) {
    QTimer::singleShot(0, [button, &asked] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->objectName(), "pausedStopPrompt");
        asked = box->text();
        if (button.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton* candidate : box->buttons()) {
            if (candidate->text() == button) {
                candidate->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
        box->reject();
    });
}

TEST_F(InterceptDrawerTest, StoppingWithPausedRequestsAsksAndSettlesThemAsChosen) {
    EXPECT_EQ(app::pausedStopQuestion(1), "1 request is paused: forward it, drop it, or cancel");
    interceptEverything();
    auto first = send("/first");
    auto second = send("/second");
    ASSERT_TRUE(waitForPaused(2));
    QString asked;

    // Escape cancels: nothing stops, nothing is resumed.
    answerPausedStopPrompt({}, asked);
    window().actions().toggleProxy->trigger();
    EXPECT_EQ(asked, "2 requests are paused: forward them, drop them, or cancel");
    EXPECT_TRUE(session().isProxyRunning.get());
    EXPECT_EQ(session().pausedRequests.get().size(), 2u);

    // Drop: each client gets a 502, the drawer empties, the proxy stops.
    answerPausedStopPrompt("Drop", asked);
    window().actions().toggleProxy->trigger();
    ASSERT_TRUE(waitUntil([&] { return first->finished() && second->finished(); }));
    EXPECT_EQ(statusOf(*first), "502");
    EXPECT_EQ(statusOf(*second), "502");
    ASSERT_TRUE(waitUntil([&] { return !session().isProxyRunning.get(); }));
    EXPECT_TRUE(session().pausedRequests.get().empty());
    EXPECT_FALSE(drawer().isVisible());
    EXPECT_TRUE(origin.requests().empty());

    // Forward: the answer arrives although the proxy stops right after.
    startProxy();
    auto third = send("/third");
    ASSERT_TRUE(waitForPaused(1));
    answerPausedStopPrompt("Forward", asked);
    window().actions().toggleProxy->trigger();
    EXPECT_EQ(asked, "1 request is paused: forward it, drop it, or cancel");
    ASSERT_TRUE(waitUntil([&] { return third->finished(); }));
    EXPECT_EQ(statusOf(*third), "200");
    ASSERT_TRUE(waitUntil([&] { return !session().isProxyRunning.get(); }));
}

TEST_F(InterceptDrawerTest, ForwardOnAnItemTheStoppedProxyEndedSaysSo) {
    interceptEverything();
    auto client = send("/late");
    ASSERT_TRUE(waitForPaused(1));
    const PausedRequest item = session().pausedRequests.get().front();
    // Stopped from outside the window (the tray, a quit): the proxy answers the client itself.
    session().toggleProxy();
    ASSERT_TRUE(waitUntil([&] { return client->finished(); }));
    EXPECT_EQ(statusOf(*client), "502");
    ASSERT_TRUE(waitUntil([&] { return session().pausedRequests.get().empty(); }));
    session().continueRequest(item, ModifiedRequest::passThrough());
    ASSERT_TRUE(waitUntil([&] { return window().statusBar()->currentMessage().contains("no longer paused"); }));
    EXPECT_TRUE(origin.requests().empty());
}

}  // namespace
}  // namespace morvalen::test
