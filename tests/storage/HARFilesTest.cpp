/*
 * Exports captured transactions to HAR files in temporary folders and checks the bytes on disk
 * against the strings that HARExporter returns for the same objects. The checks also cover the
 * state of the folder: file mode, replacement of an older file, and nothing extra left behind
 * after success or failure. A WebSocket exchange is exported together with a message map keyed by
 * transaction id, and the text is then searched for the expected members.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "support/TempDir.h"
#include "storage/HARExporter.h"
#include "storage/HARFiles.h"

namespace morvalen {
namespace {

// The timestamp is the current time, so tests compare with an export of the same object, not with
// fixed text.
Transaction sample(const std::string& path) {
    Transaction::Fields fields;
    fields.timestamp = now();
    fields.method = "GET";
    fields.url = "http://example.com" + path;
    fields.host = "example.com";
    fields.path = path;
    fields.statusCode = 200;
    fields.duration = 0.5;
    return Transaction(std::move(fields));
}

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HARFiles, WritesTheDocumentReplacingAnOldFileAndKeepsItPrivate) {
    test::TempDir dir;
    const auto file = dir.path() / "session.har";
    // The temporary stream is destroyed at the end of this statement, so the old contents are
    // flushed and closed before the export starts.
    std::ofstream(file) << "old contents";
    const std::vector<Transaction> session{sample("/a"), sample("/b")};

    ASSERT_TRUE(exportHARFile(session, file));
    EXPECT_EQ(contentsOf(file), HARExporter::exportTransactions(session).value());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permission bits, here read and
    // write for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto single = dir.path() / "example.com-GET.har";
    ASSERT_TRUE(exportSingleTransactionHAR(session[1], single));
    EXPECT_EQ(contentsOf(single), HARExporter::exportTransaction(session[1]).value());
    // Only the two documents: no temporary files left beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(HARFiles, AWebSocketExchangeCarriesItsDataMessagesAsChromiumWritesThem) {
    test::TempDir dir;
    Transaction::Fields fields = sample("/chat").fields();
    fields.statusCode = 101;
    fields.webSocket = WebSocketSummary{};
    const Transaction exchange(std::move(fields));
    const Transaction plain = sample("/a");
    auto message = [&](WebSocketDirection direction, std::uint8_t opcode, std::string payload) {
        WebSocketMessage m;
        m.transactionId = exchange.id();
        // 1,797,000,000,250 ms is 1797000000.25 s, the fractional seconds expected in the "time"
        // member below.
        m.time = TimePoint(std::chrono::milliseconds(1'797'000'000'250));
        m.direction = direction;
        m.opcode = opcode;
        m.payload = std::move(payload);
        // The length is read from m.payload because the parameter has already been moved from.
        m.length = m.payload.size();
        return m;
    };
    // The binary payload needs its explicit length, since its first byte is NUL. Its bytes 00 FF
    // give "AP8=" in base64, while the text payload is expected unencoded.
    const WebSocketMessagesById messages = {
        {exchange.id(),
         {message(WebSocketDirection::sent, websocket_opcode::text, "hi \xc3\xa9"),
          message(WebSocketDirection::received, websocket_opcode::binary, std::string("\x00\xff", 2)),
          message(WebSocketDirection::received, websocket_opcode::ping, "p")}}};
    const auto file = dir.path() / "session.har";
    ASSERT_TRUE(exportHARFile({plain, exchange}, file, messages));
    const std::string text = contentsOf(file);
    EXPECT_EQ(text.find("_webSocketMessages"), text.rfind("_webSocketMessages"));  // one entry has it
    EXPECT_NE(text.find("\"data\": \"hi \xc3\xa9\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"("data": "AP8=")"), std::string::npos);
    EXPECT_NE(text.find(R"("opcode": 2)"), std::string::npos);
    EXPECT_NE(text.find(R"("time": 1797000000.25)"), std::string::npos);
    EXPECT_NE(text.find(R"("type": "receive")"), std::string::npos);
    EXPECT_EQ(text.find(R"("data": "p")"), std::string::npos);  // control frames are left out
}

TEST(HARFiles, FailureIsReportedAndWritesNothing) {
    test::TempDir dir;
    const auto missingFolder = dir.path() / "missing" / "session.har";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(exportHARFile({sample("/a")}, missingFolder));
    EXPECT_FALSE(exportSingleTransactionHAR(sample("/a"), dir.path()));  // a folder, not a file
    const auto printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("HAR export failed: "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(missingFolder.parent_path()));
    // Both failed exports targeted this folder or a path below it, so an empty folder also rules
    // out leftover temporary files.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace morvalen
