/*
 * Drives the edit-and-replay dialog and compares what the origin receives with what the dialog
 * held. An exchange gets into the dialog either by a capture through the proxy or by openFor with
 * a record built in place; this decides the index of the replay in origin.requests(), since a
 * capture takes index 0. Text bodies are edited in the plain text editor, binary ones in a
 * separate editor with the modes original, file and hex. Sending closes the dialog at once, so a
 * test has to wait for the origin or the list before it reads the result.
 */
#include "BodyBytes.h"
#include "DesktopFixture.h"
#include "TabStops.h"
#include "app/inspector/logic/BodyKind.h"
#include "app/inspector/logic/HexText.h"

namespace morvalen::test {
namespace {

class EditReplayTest : public DesktopFixture {
protected:
    // Uploads the bytes through the proxy and opens the recorded exchange in the dialog.
    app::EditReplayDialog& openUpload(const std::string& bytes) {
        // The bytes go through a file because a command-line argument cannot hold a NUL byte, and
        // --data-binary sends a file unchanged where --data would drop its line breaks.
        writeBytes(folder.path() / "upload.bin", bytes);
        openDesktop();
        startProxy();
        const auto uploaded = runCurl({"-s", "-o", "/dev/null", "-x", proxyAddress(), "-H",
                                       "Content-Type: application/octet-stream", "--data-binary",
                                       "@" + (folder.path() / "upload.bin").string(), origin.url("/upload")});
        // EXPECT instead of ASSERT, because an ASSERT returns without a value and this helper must
        // return a reference. After a failure the helper therefore goes on, and later checks may
        // fail as a consequence.
        EXPECT_EQ(uploaded.exitCode, 0) << uploaded.err;
        app::TrafficPane& list = window().trafficPane();
        EXPECT_TRUE(waitUntil([&] { return list.model().rowCount() == 1; }));
        uploadId = list.model().row(0).id;
        list.select(uploadId);
        window().openEditReplay(uploadId);
        EXPECT_TRUE(waitUntil([&] { return window().editReplayDialog().isVisible(); }));
        return window().editReplayDialog();
    }

    // Waits until the origin has received this many requests (the replays run on their own queue).
    bool waitForReplay(std::size_t originRequests) { return origin.waitForRequests(originRequests); }

    // Set by openUpload and meaningful only after it; a test uses it to open the same record again
    // after a send.
    Uuid uploadId;
};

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

    // Edits: method, path, one header changed, one added on two rows (sent twice, in row order),
    // one row without a name, the body formatted.
    dialog.methodField().setText("PUT");
    dialog.urlField().setText(QString::fromStdString(origin.url("/items/7?v=2")));
    const auto& rows = dialog.headerRows();
    // curl adds headers of its own, so the row is found by its name and not by a fixed index.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].key == "X-Trace") dialog.rowEditors(i).value->setText("edited");
    }
    // A click appends a row at the end, so the new row's index is the size read after the click,
    // less one.
    const auto addRow = [&](const QString& name, const QString& value) {
        dialog.addHeaderButton().click();
        const auto& editors = dialog.rowEditors(dialog.headerRows().size() - 1);
        editors.name->setText(name);
        editors.value->setText(value);
    };
    addRow("X-Added", "one");
    // The nameless row sits between the two X-Added rows on purpose: the later check for both
    // fields back to back fails if this row leaves anything in the request.
    addRow("", "no name");
    addRow("X-Added", "two");
    dialog.formatJsonButton().click();
    EXPECT_EQ(dialog.bodyEditor().toPlainText(), "{\n  \"name\": \"ada\",\n  \"tags\": [\n    1,\n    2\n  ]\n}");

    dialog.sendButton().click();
    EXPECT_FALSE(dialog.isVisible()) << "the dialog closes without waiting for the answer";

    // The replay is recorded like captured traffic: the banner counts it, and it is listed.
    ASSERT_TRUE(waitUntil([&] { return list.pendingCount() == 1; }));
    // While the original is selected the replay counts as pending and the list keeps its one row.
    // Clearing the selection lets it in, which makes two rows.
    list.select(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return list.model().rowCount() == 2; }));
    // The newest exchange is on top, so row 0 is the replay. Its path leaves out the query:
    // /items/7 for a URL that ends in /items/7?v=2.
    EXPECT_EQ(list.model().row(0).method, "PUT");
    EXPECT_EQ(list.model().row(0).path, "/items/7");

    // Index 0 is curl's own request and index 1 the replay. The exact count also shows that one
    // click sent one request.
    ASSERT_EQ(origin.requests().size(), 2u);
    const OriginRequest replayed = origin.requests()[1];
    EXPECT_EQ(replayed.requestLine, "PUT /items/7?v=2 HTTP/1.1");
    EXPECT_EQ(replayed.header("X-Trace"), "edited");
    // Checked in the raw head, because header() returns a single value and could show neither the
    // repetition nor the order.
    EXPECT_NE(replayed.head.find("X-Added: one\r\nX-Added: two\r\n"), std::string::npos) << replayed.head;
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
    // The record goes to the dialog without being captured or stored, so the list and the origin
    // both start empty and the replay is the first entry in each.
    dialog.openFor(Transaction(std::move(fields)));
    dialog.formatJsonButton().click();
    EXPECT_EQ(dialog.bodyEditor().toPlainText(), "a=1&b=2");

    ASSERT_EQ(dialog.headerRows().size(), 2u);
    // Rows follow the order of the record's headers, so row 1 is X-Drop. The removal takes effect
    // within the click, as the next line reads the new count without waiting.
    dialog.rowEditors(1).remove->click();
    ASSERT_EQ(dialog.headerRows().size(), 1u);
    dialog.sendButton().click();
    // Nothing is selected here, so the replay becomes a row directly instead of waiting behind the
    // banner.
    ASSERT_TRUE(waitUntil([&] { return window().trafficPane().model().rowCount() == 1; }));
    ASSERT_EQ(origin.requests().size(), 1u);
    // header() gives an empty string for a field that is not there; the record had the value 1, so
    // empty means the row was not sent.
    EXPECT_EQ(origin.requests()[0].header("X-Drop"), "");
    EXPECT_EQ(origin.requests()[0].body, "a=1&b=2");
}

TEST_F(EditReplayTest, ABinaryUploadIsShownAsHexAndSentAgainByteForByte) {
    // 64 KiB of every byte value; the UTF-8 of a typographic quote must stay as it is.
    const std::string upload = "\xe2\x80\x9c" + randomBytes(64 * 1024 - 3, 5);
    // The three bytes of the quote and 65,533 random ones make 65,536 bytes, the length that the
    // note and the Content-Length below must show.
    app::EditReplayDialog& dialog = openUpload(upload);
    ASSERT_TRUE(dialog.editsBinaryBody());
    app::BinaryBodyEditor& body = dialog.binaryBodyEditor();
    EXPECT_FALSE(dialog.bodyEditor().isVisible()) << "never a text form of the bytes";
    EXPECT_FALSE(dialog.formatJsonButton().isVisible());
    EXPECT_TRUE(body.isVisible());
    EXPECT_EQ(body.mode(), app::BinaryBodyEditor::Mode::original);
    EXPECT_EQ(body.noteLabel().text(), "Binary body, 65,536 bytes (64.0 KiB): Send Request sends these bytes as recorded.");
    // One row of the dump is 78 characters: 8 for the offset, 2 spaces, 48 for sixteen hex cells
    // with their gaps, 2 spaces and 18 for the text between its bars. Comparing just that row
    // leaves the line break out.
    EXPECT_EQ(body.dump().shownText().left(78).toStdString(), app::hexDump(upload, 0, 16).substr(0, 78));
    EXPECT_FALSE(body.useOriginalButton().isVisible());

    dialog.sendButton().click();
    EXPECT_FALSE(dialog.isVisible());
    // Two requests, because the upload that openUpload sent through the proxy is the first.
    ASSERT_TRUE(waitForReplay(2));
    const OriginRequest replayed = origin.requests()[1];
    // Digests are compared so that a failure prints two short strings and not two bodies of 64
    // KiB.
    EXPECT_EQ(sha256(replayed.body), sha256(upload));
    EXPECT_EQ(replayed.header("Content-Length"), "65536");
    EXPECT_EQ(replayed.header("Content-Type"), "application/octet-stream");
}

TEST_F(EditReplayTest, ABinaryBodyCanBeReplacedFromAFileOrEditedAsHexAndBadHexIsRefused) {
    const std::string upload = randomBytes(4096, 9);
    app::EditReplayDialog& dialog = openUpload(upload);
    app::BinaryBodyEditor& body = dialog.binaryBodyEditor();

    // A file that cannot be read is said so; the original stays.
    const std::string replacement = randomBytes(100000, 3);
    writeBytes(folder.path() / "replacement.bin", replacement);
    QString chosen = QString::fromStdString((folder.path() / "missing.bin").string());
    // The chooser captures chosen by reference, so it is installed once and a later assignment to
    // the variable changes what it returns.
    body.setOpenFileChooser([&](QWidget*, const QString&) { return chosen; });
    body.replaceButton().click();
    EXPECT_EQ(body.mode(), app::BinaryBodyEditor::Mode::original);
    EXPECT_TRUE(body.problemLabel().text().startsWith("Could not read " + chosen));

    chosen = QString::fromStdString((folder.path() / "replacement.bin").string());
    body.replaceButton().click();
    EXPECT_EQ(body.mode(), app::BinaryBodyEditor::Mode::file);
    EXPECT_TRUE(body.noteLabel().text().startsWith("Replaced from replacement.bin: 100,000 bytes"));
    EXPECT_TRUE(body.useOriginalButton().isVisible());
    dialog.sendButton().click();
    ASSERT_TRUE(waitForReplay(2));
    EXPECT_EQ(sha256(origin.requests()[1].body), sha256(replacement));
    EXPECT_EQ(origin.requests()[1].header("Content-Length"), "100000") << "the length of what is sent";

    // Edited as hex: a stray character is refused beside the editor, and nothing is sent.
    window().openEditReplay(uploadId);
    // The same dialog object is opened again, so the references dialog and body from the first
    // opening are still the ones to use.
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible() && dialog.editsBinaryBody(); }));
    EXPECT_EQ(body.mode(), app::BinaryBodyEditor::Mode::original) << "a new opening starts from the record";
    body.editHexButton().click();
    ASSERT_EQ(body.mode(), app::BinaryBodyEditor::Mode::hex);
    EXPECT_TRUE(body.hexEditor().isVisible());
    EXPECT_EQ(body.hexEditor().toPlainText().toStdString(), app::hexText(upload));
    body.hexEditor().setPlainText("00 01 02\n0g");
    dialog.sendButton().click();
    EXPECT_TRUE(dialog.isVisible()) << "refused: the dialog stays open";
    EXPECT_EQ(body.problemLabel().text(), "\"g\" at line 2, column 2 is not a hex digit");
    EXPECT_TRUE(body.problemLabel().isVisible());

    // Blanks and line breaks both separate the bytes, and upper and lower case digits mean the
    // same, so this text is six bytes.
    body.hexEditor().setPlainText("00 01 02\n0a FF 7f");
    EXPECT_FALSE(body.problemLabel().isVisible()) << "typing clears the complaint";
    dialog.sendButton().click();
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(waitForReplay(3));
    // The upload, the file replacement and this send make three; a request from the refused
    // attempt would have made four.
    ASSERT_EQ(origin.requests().size(), 3u) << "the refused attempt sent nothing";
    // The length is given because the first byte is NUL: without it the string would end there and
    // be empty.
    EXPECT_EQ(origin.requests()[2].body, std::string("\x00\x01\x02\x0a\xff\x7f", 6));
}

TEST_F(EditReplayTest, AnUntouchedTextBodyIsSentAsRecordedAndAnEarlierLossyRecordIsNotSentAsText) {
    openDesktop();
    app::EditReplayDialog& dialog = window().editReplayDialog();
    // The text editor would turn CR LF into LF: untouched, the recorded bytes go.
    Transaction::Fields form;
    form.method = "POST";
    form.url = origin.url("/form");
    form.requestHeaders = {{"Content-Type", "text/plain"}};
    form.requestBody = "line one\r\nline two\r\n";
    // A known wire size marks the record as holding the exact bytes. The second half of this test
    // removes it to get the opposite case.
    form.requestBodyWireSize = form.requestBody.size();
    // The fields are copied and not moved, since the second record is derived from them below.
    dialog.openFor(Transaction(form));
    EXPECT_FALSE(dialog.editsBinaryBody());
    EXPECT_TRUE(dialog.bodyEditor().isVisible());
    dialog.sendButton().click();
    ASSERT_TRUE(waitForReplay(1));
    EXPECT_EQ(origin.requests()[0].body, "line one\r\nline two\r\n");

    // An earlier version kept this upload as text and lost its bytes: only a file can stand in.
    Transaction::Fields lossy = form;
    // These three bytes are the UTF-8 form of U+FFFD, the replacement character. It stands where
    // one byte was lost, and nothing in the record tells which byte that was.
    lossy.requestBody = "\xef\xbf\xbdPNG";
    lossy.requestHeaders = {{"Content-Type", "image/png"}};
    // Without a wire size, the replacement character in an image body counts as loss, so the
    // dialog opens the binary editor and refuses to send the record as it is.
    lossy.requestBodyWireSize.reset();
    dialog.openFor(Transaction(lossy));
    ASSERT_TRUE(dialog.editsBinaryBody());
    app::BinaryBodyEditor& body = dialog.binaryBodyEditor();
    // Editing as hex would start from the damaged bytes, so the button is disabled and replacing
    // the body from a file is the way left to send.
    EXPECT_FALSE(body.editHexButton().isEnabled());
    dialog.sendButton().click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(body.problemLabel().text().contains("replace it from a file"));
    writeBytes(folder.path() / "real.png", "\x89PNG");
    body.setOpenFileChooser([&](QWidget*, const QString&) { return QString::fromStdString((folder.path() / "real.png").string()); });
    body.replaceButton().click();
    dialog.sendButton().click();
    ASSERT_TRUE(waitForReplay(2));
    // The first replay and this one make two, so the refused click in between reached nobody.
    ASSERT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(origin.requests()[1].body, "\x89PNG");
}

TEST_F(EditReplayTest, TabWalksTheDialogInReadingOrderIncludingAddedRowsAndTheBodyButtons) {
    app::EditReplayDialog& dialog = openUpload(randomBytes(64, 1));
    dialog.addHeaderButton().click();
    const auto& added = dialog.rowEditors(dialog.headerRows().size() - 1);
    ASSERT_TRUE(waitUntil([&] { return added.name->isVisible(); }));  // a new row shows once events run
    app::BinaryBodyEditor& body = dialog.binaryBodyEditor();
    const std::vector<QWidget*> order = tabStops(dialog);
    // Gives a widget's position among the tab stops. A widget that is not among them gets
    // order.size(), which is why the loop first checks that the position is below the size.
    const auto at = [&](QWidget* widget) { return std::find(order.begin(), order.end(), widget) - order.begin(); };
    // Not a complete list of the stops: others may lie between these, such as the remaining fields
    // of the first header row. The loop checks that each entry comes after the one before it.
    const std::vector<QWidget*> expected = {&dialog.methodField(), &dialog.urlField(), dialog.rowEditors(0).name,
                                           added.name, added.value, added.remove, &dialog.addHeaderButton(),
                                           &body.replaceButton(), &body.editHexButton(), &dialog.sendButton()};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_LT(at(expected[i]), static_cast<std::ptrdiff_t>(order.size())) << "reachable by Tab";
        if (i > 0) {
            EXPECT_LT(at(expected[i - 1]), at(expected[i]));
        }
    }
    body.editHexButton().click();
    // The list of stops is a snapshot, and hex mode brings in the hex editor and the button back
    // to the original, so it has to be taken again.
    const std::vector<QWidget*> editing = tabStops(dialog);
    EXPECT_LT(std::find(editing.begin(), editing.end(), &body.useOriginalButton()),
              std::find(editing.begin(), editing.end(), &body.hexEditor()));
    // If the hex editor were not a stop, find would return end() and this comparison would fail,
    // so it also covers the editor's presence for the one above.
    EXPECT_LT(std::find(editing.begin(), editing.end(), &body.hexEditor()),
              std::find(editing.begin(), editing.end(), &dialog.sendButton()));
}

}  // namespace
}  // namespace morvalen::test
