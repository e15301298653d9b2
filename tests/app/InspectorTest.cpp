/*
 * Checks what the inspector makes of an exchange: which view it opens, how it shows headers, text,
 * hex and images, and how it saves and formats bodies. Two tests capture real traffic through the
 * proxy; the others hand a built record to showTransaction or test the preview widget alone. The
 * body views are fetched from the pane again after a new exchange is shown. Decoding an image,
 * saving and formatting finish later and report by a signal, so a QSignalSpy has to be in place
 * before the event loop runs.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>

#include <filesystem>

#include "BodyBytes.h"
#include "DesktopFixture.h"
#include "TabStops.h"
#include "app/inspector/logic/BodyKind.h"
#include "platform/Utf8Text.h"

namespace morvalen::test {
namespace {

using app::InspectorViewMode;

// Leaves the wire sizes unset, so the inspector cannot take the bodies as exact bytes. For views
// and text this makes no difference; a test of binary content uses recorded() unless it wants that
// very case.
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
    // The view is there as soon as the exchange is shown, but its content becomes ready through
    // the event loop.
    ASSERT_TRUE(waitUntil([&] { return pane().graphQL()->isReady(); }));

    // The picker's Raw shows the five sections of the same exchange.
    pane().setViewMode(InspectorViewMode::raw);
    ASSERT_NE(pane().sections(), nullptr);
    EXPECT_EQ(pane().graphQL(), nullptr);

    // JSON-RPC keeps the mode, and always shows the sections.
    pane().showTransaction(jsonRpc);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::raw);
    pane().setViewMode(InspectorViewMode::graphql);
    // The graphql mode was set by hand just before, and the sections must still appear: for this
    // type the mode does not choose the view.
    pane().showTransaction(jsonRpc);
    EXPECT_NE(pane().sections(), nullptr);
    EXPECT_FALSE(pane().offersViewMode());

    pane().showTransaction(rest);
    // The mode was left at graphql, so this shows that a plain exchange sets it back to raw.
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::raw);
    EXPECT_NE(pane().sections(), nullptr);
    EXPECT_FALSE(pane().offersViewMode());

    pane().showTransaction(graphQL);
    // The raw mode before it does not carry over: a GraphQL exchange picks its own view each time
    // it is newly selected here.
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::graphql);
    EXPECT_NE(pane().graphQL(), nullptr);

    // No selection clears both views, and callers get null from sections() and graphQL().
    pane().showTransaction(std::nullopt);
    EXPECT_EQ(pane().viewMode(), InspectorViewMode::raw);
    EXPECT_EQ(pane().sections(), nullptr);
    EXPECT_EQ(pane().graphQL(), nullptr);
}

// The lines of a headers box, "name: value", in the order shown.
QStringList headerLines(QWidget& sections, const QString& title) {
    QStringList lines;
    for (const QGroupBox* box : sections.findChildren<QGroupBox*>()) {
        if (box->title() != title) continue;
        // The labels are taken in pairs, a name followed by its value, which relies on the box
        // creating them in that order. The loop condition i + 1 < size leaves out a last label
        // without a partner.
        const QList<QLabel*> labels = box->findChildren<QLabel*>();
        for (qsizetype i = 0; i + 1 < labels.size(); i += 2) lines << labels[i]->text() + ": " + labels[i + 1]->text();
    }
    return lines;
}

// A record of this version (its wire sizes are known) with these bodies.
Transaction recorded(std::string requestBody, std::string responseBody, http::HttpHeaders responseHeaders = {},
                     BodyCut responseCut = BodyCut::none) {
    Transaction::Fields fields;
    fields.method = "POST";
    fields.url = "http://cdn.example.com/upload";
    fields.statusCode = 200;
    // Both sizes are read before the bodies are moved from below; after the move the strings would
    // no longer have a length to rely on.
    fields.requestBodyWireSize = requestBody.size();
    fields.responseBodyWireSize = responseBody.size();
    fields.requestBody = std::move(requestBody);
    fields.responseBody = std::move(responseBody);
    fields.responseHeaders = std::move(responseHeaders);
    fields.responseBodyCut = responseCut;
    return Transaction(std::move(fields));
}

TEST_F(InspectorTest, APngDownloadShowsItsPreviewAboveTheHexAndSavesItsExactBytes) {
    const std::string png = imageBytes("PNG", 640, 480);
    // Declared after png, whose bytes the handler captures by reference, so the origin is
    // destroyed before them. The two Set-Cookie fields stand apart to show that they are not
    // joined or sorted together.
    TestOrigin images([&](const OriginRequest&) {
        return TestOrigin::text(200, png,
                                {{"X-B", "1"}, {"Set-Cookie", "a=1"}, {"Content-Type", "image/png"}, {"Set-Cookie", "b=2"}});
    });
    openDesktop();
    startProxy();
    ASSERT_EQ(runCurl({"-s", "-o", "/dev/null", "-x", proxyAddress(), images.url("/img/logo.png")}).exitCode, 0);
    app::TrafficPane& list = window().trafficPane();
    ASSERT_TRUE(waitUntil([&] { return list.model().rowCount() == 1; }));
    list.select(list.model().row(0).id);
    ASSERT_TRUE(waitUntil([&] { return pane().sections() != nullptr; }));
    app::BodyView& body = pane().sections()->responseBody();
    // Decoding runs after the section is shown, so the preview may be missing at first. Existence
    // is tested before visibility because the pointer is null until then.
    ASSERT_TRUE(waitUntil([&] { return body.imagePreview() != nullptr && body.imagePreview()->isVisible(); }));

    EXPECT_TRUE(body.isBinary());
    EXPECT_EQ(body.imageLabel()->text(), "PNG image, 640 × 480");
    // The first row of the dump: the eight signature bytes of a PNG, then its first chunk with the
    // length 0x0d, which is 13, and the name IHDR.
    EXPECT_EQ(body.shownText().left(78), "00000000  89 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52  |.PNG........IHDR|");
    EXPECT_FALSE(body.noteLabel()->text().contains("UTF-8")) << "the record keeps every byte";
    EXPECT_TRUE(body.noteLabel()->text().startsWith(
        QString("Binary body, %1").arg(QString::fromStdString(app::byteSizeText(png.size())))));
    // Scaled down to fit the box, its proportions kept; above the hex dump.
    const QSize shown = body.imagePreview()->shownSize();
    EXPECT_LT(shown.width(), 640);
    EXPECT_LE(shown.width(), body.imagePreview()->width());
    EXPECT_LE(shown.height(), 240);
    // Width times 480/640 must give the height, for example 320 to 240. One pixel of difference is
    // allowed for rounding to whole pixels.
    EXPECT_NEAR(shown.width() * 480.0 / 640.0, shown.height(), 1.0);
    EXPECT_LT(body.imagePreview()->y(), body.findChild<app::PagedTextView*>()->y());

    // Just the first four lines are compared, so headers that follow them do not matter.
    EXPECT_EQ(headerLines(*pane().sections(), "Response Headers").mid(0, 4),
              (QStringList{"X-B: 1", "Set-Cookie: a=1", "Content-Type: image/png", "Set-Cookie: b=2"}))
        << "wire order, the repeated field twice";

    const QString target = QString::fromStdString((folder.path() / "saved.png").string());
    QString suggested;
    pane().setSaveFileChooser([&](QWidget*, const QString&, const QString& name) {
        suggested = name;
        return target;
    });
    // Connected before the click, so that the signal cannot be missed however soon the save ends.
    QSignalSpy saved(&body, &app::BodyView::saveFinished);
    body.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    // The suggested name is the last part of the URL's path.
    EXPECT_EQ(suggested, "logo.png");
    // The signal's second argument is the error text, and empty means that the file was written.
    EXPECT_EQ(saved.at(0).at(1).toString(), "");
    EXPECT_EQ(sha256(readText(folder.path() / "saved.png")), sha256(png));
    EXPECT_TRUE(body.saveStatusLabel()->text().startsWith("Saved "));
}

TEST_F(InspectorTest, ABinaryUploadIsAHexDumpOfItsRealBytesAndSavesThemExactly) {
    // Every byte value, including the UTF-8 of typographic quotes, which must stay as they are.
    const std::string upload = "\xe2\x80\x9c" + randomBytes(64 * 1024 - 3, 11);
    // 3 + 65,533 bytes make the 65,536 that the note must show, both as its own count and as the
    // Content-Length.
    writeBytes(folder.path() / "upload.bin", upload);
    openDesktop();
    startProxy();
    ASSERT_EQ(runCurl({"-s", "-o", "/dev/null", "-x", proxyAddress(), "-H", "Content-Type: application/octet-stream",
                       "--data-binary", "@" + (folder.path() / "upload.bin").string(), origin.url("/upload")})
                  .exitCode,
              0);
    app::TrafficPane& list = window().trafficPane();
    ASSERT_TRUE(waitUntil([&] { return list.model().rowCount() == 1; }));
    list.select(list.model().row(0).id);
    ASSERT_TRUE(waitUntil([&] { return pane().sections() != nullptr; }));
    app::BodyView& body = pane().sections()->requestBody();
    EXPECT_TRUE(body.isBinary());
    EXPECT_EQ(body.imageLabel(), nullptr);
    EXPECT_EQ(body.noteLabel()->text(),
              "Binary body, 65,536 bytes (64.0 KiB) · application/octet-stream · Content-Length 65536");
    // Every byte as it is: no cell stands for a lost byte.
    EXPECT_EQ(body.shownText().toStdString(), app::hexDump(upload, 0, upload.size()));

    // Tab reaches both boxes' Save Body As…, the request's first.
    const std::vector<QWidget*> stops = tabStops(window());
    // A widget that is not a tab stop gets the position stops.size(). The two checks below form a
    // chain, request before response and response below the size, so together they show that both
    // buttons can be reached.
    const auto at = [&](QWidget* widget) { return std::find(stops.begin(), stops.end(), widget) - stops.begin(); };
    EXPECT_LT(at(body.saveButton()), at(pane().sections()->responseBody().saveButton()));
    EXPECT_LT(at(pane().sections()->responseBody().saveButton()), static_cast<std::ptrdiff_t>(stops.size()));

    const std::filesystem::path target = folder.path() / "request-copy.bin";
    pane().setSaveFileChooser([&](QWidget*, const QString&, const QString& name) {
        // Here the suggestion does not come from the URL, whose last part is upload without an
        // extension.
        EXPECT_EQ(name, "request-body.bin");
        return QString::fromStdString(target.string());
    });
    QSignalSpy saved(&body, &app::BodyView::saveFinished);
    body.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    EXPECT_EQ(sha256(readText(target)), sha256(upload));
    // The saved file is compared with the origin's copy as well, which ties the record to what
    // really passed through the proxy and not just to the test's own input.
    EXPECT_EQ(sha256(readText(target)), sha256(origin.requests().at(0).body)) << "what the origin received";
}

TEST_F(InspectorTest, EachImageFormatIsPreviewedWithItsPixelSizeAndOtherBytesAreNot) {
    openDesktop();
    struct Case {
        std::string body;
        QString label;  // "" for no image line
        // False together with a label means that the signature was recognised but the picture
        // could not be decoded.
        bool preview;
    };
    // The sizes differ from case to case, so a label or preview left over from the case before
    // cannot pass.
    const std::vector<Case> cases = {
        {imageBytes("PNG", 40, 30), "PNG image, 40 × 30", true},
        {imageBytes("JPEG", 41, 31), "JPEG image, 41 × 31", true},
        {gifBytes(42, 32), "GIF image, 42 × 32", true},
        {imageBytes("WEBP", 43, 33), "WebP image, 43 × 33", true},
        // Only the signature of a PNG: said so, and the bytes are still shown.
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "PNG image that could not be read", false},
        {std::string("\x00\x01\x02\x03", 4), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // The content type says image/png in every case, so the JPEG, GIF and WebP labels can only
        // come from the bytes themselves.
        pane().showTransaction(recorded("", c.body, {{"Content-Type", "image/png"}}));
        app::BodyView& body = pane().sections()->responseBody();
        EXPECT_TRUE(body.isBinary());
        if (c.label.isEmpty()) {
            // Bytes without an image line start no decoding, so waiting for the signal below would
            // run into the timeout.
            EXPECT_EQ(body.imageLabel(), nullptr);
            continue;
        }
        // Connected after the exchange is shown but before the event loop runs again; the result
        // is delivered through the loop, so it is not missed.
        QSignalSpy decoded(&body, &app::BodyView::imageDecoded);
        ASSERT_TRUE(waitUntil([&] { return decoded.count() == 1; }));
        EXPECT_TRUE(body.imageLabel()->text().startsWith(c.label)) << body.imageLabel()->text().toStdString();
        EXPECT_EQ(body.imagePreview() != nullptr, c.preview);
        if (c.preview) {
            // These images are smaller than the preview box, so the shown size must equal the
            // pixel size.
            EXPECT_EQ(body.imagePreview()->shownSize(), body.imagePreview()->image().size()) << "never scaled up";
        }
        // 60 characters are the offset, the sixteen hex cells and the gaps around them (8 + 2 + 48
        // + 2); the text column is left out.
        EXPECT_TRUE(body.shownText().startsWith(QString::fromStdString(app::hexDump(c.body, 0, 16)).left(60)));
    }

    // A photo keeps its own size in the label; the preview holds no more pixels than it can show.
    pane().showTransaction(recorded("", imageBytes("JPEG", 4000, 3000), {{"Content-Type", "image/jpeg"}}));
    app::BodyView& photo = pane().sections()->responseBody();
    ASSERT_TRUE(waitUntil([&] { return photo.imagePreview() != nullptr; }));
    EXPECT_EQ(photo.imageLabel()->text(), "JPEG image, 4000 × 3000");
    // 4000 × 3000 times 0.16 is 640 × 480. The full picture is not kept in the widget, which is
    // why the label must take its size from the file and not from the preview's image.
    EXPECT_EQ(photo.imagePreview()->image().size(), QSize(640, 480));

    // SVG is text, shown as text.
    pane().showTransaction(recorded("", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", {{"Content-Type", "image/svg+xml"}}));
    EXPECT_FALSE(pane().sections()->responseBody().isBinary());
    EXPECT_EQ(pane().sections()->responseBody().imageLabel(), nullptr);
}

TEST_F(InspectorTest, APreviewIsScaledDownToItsWidthAndHeightButNeverUp) {
    struct Case {
        QSize image;
        // The width offered to the preview; its height limit is the same for all cases.
        int width;
        QSize shown;
    };
    // The smaller of the two scales wins and is never above 1. 640 × 480 in a width of 320 is
    // halved to 320 × 240; with 2000 to spare the height limit decides, 300/480, which gives 400 ×
    // 300. For 100 × 2000 it is 300/2000, so 15 × 300. 3000 × 10 shrinks to a tenth and keeps one
    // pixel of height.
    const std::vector<Case> cases = {
        {{640, 480}, 320, {320, 240}},
        {{640, 480}, 2000, {400, 300}},  // the height limit (300 here) holds too
        {{16, 16}, 500, {16, 16}},
        {{100, 2000}, 500, {15, 300}},
        {{3000, 10}, 300, {300, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width()) + "x" + std::to_string(c.image.height()));
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The second argument is the height limit that the cases count on.
        app::ImagePreview preview(image, 300);
        // The height is asked for and then set, as a layout would do, because the shown size has
        // to fit the widget's real size.
        preview.resize(c.width, preview.heightForWidth(c.width));
        EXPECT_EQ(preview.shownSize(), c.shown);
        // The height asked for is exactly that of the picture, so no empty band stays below it.
        EXPECT_EQ(preview.heightForWidth(c.width), c.shown.height());
    }
}

TEST_F(InspectorTest, OnlyAnEarlierVersionsTextRecordShowsLostBytesAndACutBodySaysSo) {
    openDesktop();
    const std::string bytes("\x89PNG\r\n\x1a\n", 8);

    // Recorded as text by an earlier version: 0x89 became U+FFFD, shown as "??"; saving would
    // not give the bytes that were sent.
    pane().showTransaction(exchange(ProtocolType::rest, "", decodeUtf8Lossy(bytes)));
    // exchange() sets no wire sizes, and this alone makes the view treat the replacement character
    // as a lost byte. The same bytes given to recorded() below are shown and saved as they are.
    app::BodyView& old = pane().sections()->responseBody();
    // U+FFFD takes three bytes in UTF-8 but gets a single cell, so the bytes after it keep the
    // offsets they had when they were sent.
    EXPECT_TRUE(old.shownText().startsWith("00000000  ?? 50 4e 47"));
    EXPECT_TRUE(old.noteLabel()->text().contains("Bytes that were not UTF-8 are not kept by the record"));
    EXPECT_FALSE(old.saveButton()->isEnabled());
    // With its first byte lost the signature no longer matches, so there is no image line either.
    EXPECT_EQ(old.imageLabel(), nullptr);

    pane().showTransaction(recorded("", bytes));
    app::BodyView& current = pane().sections()->responseBody();
    EXPECT_TRUE(current.shownText().startsWith("00000000  89 50 4e 47"));
    EXPECT_FALSE(current.noteLabel()->text().contains("UTF-8"));
    EXPECT_TRUE(current.saveButton()->isEnabled());

    // A cut body, text or not, carries the record's note.
    for (const std::string& body : {std::string("plain text"), std::string("\x00\x01\x02", 3)}) {
        pane().showTransaction(recorded("", body, {}, BodyCut::decodedLimit));
        app::BodyView& cut = pane().sections()->responseBody();
        // An uncut text body has no note at all, as the check after the loop shows, so for the
        // text case the label exists because of the cut alone.
        ASSERT_NE(cut.noteLabel(), nullptr);
        EXPECT_TRUE(cut.noteLabel()->text().endsWith("[Body truncated: decompressed size exceeds 64 MiB]"));
    }
    pane().showTransaction(recorded("", "plain text"));
    EXPECT_EQ(pane().sections()->responseBody().noteLabel(), nullptr);
    // An empty body has no button at all, while a body with lost bytes has one that is disabled;
    // code that uses saveButton() must allow for null.
    EXPECT_EQ(pane().sections()->requestBody().saveButton(), nullptr) << "an empty body has nothing to save";
}

TEST_F(InspectorTest, ASaveThatCannotBeWrittenSaysWhyAndACancelledOneWritesNothing) {
    openDesktop();
    pane().showTransaction(recorded("", "some bytes"));
    app::BodyView& body = pane().sections()->responseBody();

    int asked = 0;
    // An empty path is how the chooser reports that the user cancelled.
    pane().setSaveFileChooser([&](QWidget*, const QString&, const QString&) {
        ++asked;
        return QString();
    });
    body.saveButton()->click();
    // No waiting is needed: the chooser is called within the click, and a cancelled save ends
    // there without starting any work.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(body.saveStatusLabel(), nullptr);
    EXPECT_TRUE(body.saveButton()->isEnabled());

    // Neither parent folder exists, so the file cannot be created.
    const QString missing = QString::fromStdString((folder.path() / "no" / "such" / "folder.bin").string());
    pane().setSaveFileChooser([&](QWidget*, const QString&, const QString&) { return missing; });
    // Created after the cancelled attempt, so the count of 1 can only come from this save.
    QSignalSpy saved(&body, &app::BodyView::saveFinished);
    body.saveButton()->click();
    ASSERT_TRUE(waitUntil([&] { return saved.count() == 1; }));
    EXPECT_NE(saved.at(0).at(1).toString(), "");
    EXPECT_TRUE(body.saveStatusLabel()->text().startsWith("Could not save to " + missing));
    // The failed save must not leave its missing parent folders behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "no"));
}

TEST_F(InspectorTest, ALargeJsonBodyIsPagedAndItsPrettyFormArrivesFromAWorker) {
    openDesktop();
    std::string json = "[";
    // 120,000 objects such as {"id":0}, separated by commas, come to about 1.57 million bytes on a
    // single line. That is more than one page, which the assertion below makes sure of before the
    // paging is tested.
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
    // The worker's result is delivered through the event loop, which has not run since the switch
    // was set, so the compact text is still shown here.
    EXPECT_FALSE(body.prettyShown()) << "formatting does not hold the window";
    ASSERT_TRUE(waitUntil([&] { return pretty.count() == 1; }));
    EXPECT_TRUE(body.shownText().startsWith("[\n  {\n    \"id\": 0\n  },"));
    // Short lines: a page holds up to 1 MiB and ends after a whole line.
    EXPECT_LE(body.shownText().toUtf8().size(), static_cast<qsizetype>(app::PagedTextView::pageBytes));
    // The longest formatted line, with a six-digit id, has 17 bytes with its line break. A page
    // that ends after a whole line thus falls short of the limit by less than that, and 100 leaves
    // room.
    EXPECT_GT(body.shownText().toUtf8().size(), static_cast<qsizetype>(app::PagedTextView::pageBytes) - 100);
    EXPECT_TRUE(body.shownText().endsWith('\n'));

    // The choice holds for the next selection.
    QSignalSpy next(&pane(), &app::InspectorPane::prettyBodyShown);
    pane().showTransaction(exchange(ProtocolType::rest, "", R"({"b":1})"));
    // A new spy is needed because the first one already counts 1 and would end the wait at once.
    // The switch is not touched again, and this body is formatted even though its record has no
    // content type.
    ASSERT_TRUE(waitUntil([&] { return next.count() == 1; }));
    EXPECT_EQ(pane().sections()->responseBody().shownText(), "{\n  \"b\": 1\n}");
}

}  // namespace
}  // namespace morvalen::test
