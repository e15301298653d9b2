// The gRPC view of the inspector, on an exchange built here: messages of both sides as protobuf
// trees, a gzip-compressed response message, and the status of a trailers-only answer.
#include <zlib.h>

#include "DesktopFixture.h"
#include "TabStops.h"
#include "app/inspector/GrpcMessagesView.h"

namespace morvalen::test {
namespace {

// Puts a payload into a gRPC message frame: one flag byte, 1 for compressed, then the length as
// four bytes, then the payload. A payload of 12 bytes gets the prefix 00 00 00 00 0c. For a
// compressed message the payload must be compressed already, as the length is that of the bytes
// sent.
std::string framed(const std::string& payload, bool compressed = false) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string out(1, compressed ? '\1' : '\0');
    // The highest byte goes first, since the length is big-endian.
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((size >> shift) & 0xff);
    return out + payload;
}

std::string gzipped(const std::string& data) {
    z_stream z{};
    // Adding 16 to the window size of 15 makes zlib write a gzip header and trailer instead of its
    // own format, to match the grpc-encoding header.
    EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest size the result can have, so one deflate call with Z_FINISH
    // is enough to reach Z_STREAM_END. It is asked after deflateInit2 because the bound depends on
    // the settings chosen there.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts off the unused zero bytes; otherwise they would count in the frame's length and follow
    // the gzip data.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A unary call: the request {1: {1: 150}, 2: "alice"}, the answer gzip-compressed
// {1: "no such user here"}, and NOT_FOUND carried by the response headers (no trailers).
Transaction grpcCall() {
    Transaction::Fields fields;
    fields.method = "POST";
    fields.url = "https://api.example.com/users.v1.Users/Get";
    fields.host = "api.example.com";
    fields.path = "/users.v1.Users/Get";
    fields.statusCode = 200;
    fields.requestHeaders = {{"content-type", "application/grpc"}, {"te", "trailers"}};
    // 0a 03 opens field 1 with 3 bytes: 08 96 01, a nested field 1 whose varint is 0x16 + 1 * 128
    // = 150. 12 05 opens field 2 with the 5 bytes of alice, 12 bytes in total. The literal is
    // split before alice because the a would otherwise be read as part of the hex escape.
    fields.requestBody = framed(std::string("\x0a\x03\x08\x96\x01\x12\x05" "alice", 12));
    // The message is percent-encoded, as gRPC sends it; the view must show it as "user not found".
    fields.responseHeaders = {{"content-type", "application/grpc"}, {"grpc-encoding", "gzip"},
                              {"grpc-status", "5"}, {"grpc-message", "user%20not%20found"}};
    // 0x11 is 17, the length of the text after it.
    fields.responseBody = framed(gzipped("\x0a\x11no such user here"), true);
    fields.requestBodyWireSize = fields.requestBody.size();
    fields.responseBodyWireSize = fields.responseBody.size();
    fields.protocolType = ProtocolType::grpc;
    return Transaction(std::move(fields));
}

class GrpcViewTest : public DesktopFixture {
protected:
    // Needs openDesktop first, since the window belongs to the desktop program.
    app::InspectorPane& pane() { return window().inspector(); }
};

TEST_F(GrpcViewTest, MessagesOpenAsProtobufTreesWithTheCallsStatusAndAreKeyboardUsable) {
    openDesktop();
    pane().showTransaction(grpcCall());
    app::GrpcMessagesView* view = pane().grpc();
    ASSERT_NE(view, nullptr);
    ASSERT_NE(pane().sections(), nullptr) << "the raw sections stay below";
    // The view exists at once but fills its tree later, so nothing is read from the tree before it
    // is ready.
    ASSERT_TRUE(waitUntil([&] { return view->isReady(); }));
    EXPECT_EQ(view->status()->text(), "grpc-status 5 NOT_FOUND: user not found");

    QTreeWidget* tree = view->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* request = tree->topLevelItem(0);
    QTreeWidgetItem* response = tree->topLevelItem(1);
    EXPECT_EQ(request->text(0), QString::fromUtf8("\u2191 Request message 1"));
    EXPECT_EQ(response->text(0), QString::fromUtf8("\u2193 Response message 1"));
    EXPECT_EQ(response->text(1), "protobuf, inflated");

    ASSERT_EQ(request->childCount(), 2);
    QTreeWidgetItem* nested = request->child(0);
    EXPECT_EQ(nested->text(0), "1");
    EXPECT_EQ(nested->text(1), "message");
    ASSERT_EQ(nested->childCount(), 1);
    // The type of a varint is not in the data, so both readings are shown: 150 as it is, and 75 as
    // the zigzag form, where an even number stands for its half.
    EXPECT_EQ(nested->child(0)->text(2), "150 (sint 75)");
    EXPECT_EQ(request->child(1)->text(2), "\"alice\"");
    ASSERT_EQ(response->childCount(), 1);
    EXPECT_EQ(response->child(0)->text(2), "\"no such user here\"");

    // From the keyboard: down to the nested message, open it, down to its varint.
    tree->setFocus();
    // One step down reaches the nested field, so the message rows are open from the start, while
    // the nested row itself still has to be opened with Right.
    tree->setCurrentItem(request);
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), nested);
    QTest::keyClick(tree, Qt::Key_Right);
    EXPECT_TRUE(nested->isExpanded());
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), nested->child(0));
    EXPECT_TRUE(view->detail()->toPlainText().contains("150 (sint 75)"));
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_TRUE(view->detail()->toPlainText().endsWith("alice"));
    // The selected message itself is its bytes as hex.
    tree->setCurrentItem(request);
    EXPECT_TRUE(view->detail()->toPlainText().contains("0a 03 08 96 01 12 05 61")) << view->detail()->toPlainText().toStdString();

    // Tab reaches the tree and the detail.
    const std::vector<QWidget*> stops = tabStops(window());
    EXPECT_NE(std::find(stops.begin(), stops.end(), tree), stops.end());
    EXPECT_NE(std::find(stops.begin(), stops.end(), view->detail()), stops.end());
}

TEST_F(GrpcViewTest, OnlyGrpcExchangesGetTheViewAndACallWithoutStatusSaysSo) {
    openDesktop();
    Transaction::Fields fields = grpcCall().fields();
    // Replacing the whole list drops grpc-status and grpc-message along with grpc-encoding.
    fields.responseHeaders = {{"content-type", "application/grpc"}};
    fields.responseBody.clear();
    // The frame would have 5 + 2 = 7 bytes; the 4 kept are one short of a full prefix, so not even
    // the message's length can be read.
    fields.requestBody += framed("\x08\x01").substr(0, 4);  // a second message cut short
    pane().showTransaction(Transaction(std::move(fields)));
    app::GrpcMessagesView* view = pane().grpc();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->isReady(); }));
    EXPECT_EQ(view->status()->text(), "No grpc-status in the record");
    QTreeWidget* tree = view->tree();
    // One row each for the complete request message, the cut rest after it and the missing
    // response body: a damaged end does not hide the message before it.
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_TRUE(tree->topLevelItem(1)->text(2).contains("too few for a message prefix"));
    EXPECT_EQ(tree->topLevelItem(2)->text(2), QString::fromUtf8("\u2193 Response: no body"));

    Transaction::Fields rest;
    rest.method = "GET";
    rest.url = "https://api.example.com/users";
    rest.responseHeaders = {{"content-type", "application/json"}};
    rest.responseBody = "[]";
    pane().showTransaction(Transaction(std::move(rest)));
    // grpc() turns null for another kind of exchange, so the view and tree pointers taken above
    // are not used past this point.
    EXPECT_EQ(pane().grpc(), nullptr);
}

}  // namespace
}  // namespace morvalen::test
