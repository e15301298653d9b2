// Bytes, targets and header fields as they cross the real proxy: what the origin receives and what
// the client gets back must be what the other side sent, apart from the hop-by-hop fields.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <zstd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "proxy/BodyDecoders.h"
#include "support/ByteChannel.h"
#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

// Every byte value, in an order that does not repeat with a short period.
std::string binaryPayload(std::size_t size) {
    // Multiplying by 7, which shares no factor with 256, makes a block of 256 bytes visit each
    // value once, and i / 256 shifts the next block by one. Byte 0 is 0 and byte 1 is 7, while
    // byte 256 is (1792 + 1) & 0xFF = 1. The sequence therefore starts over only after 65536
    // bytes, so a block that is lost, doubled or swapped inside that span shows up in a
    // comparison.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

// Sends the upload back as the answer, so one payload checks both directions of the relay.
OriginReply echoBody(const OriginRequest& request) {
    return TestOrigin::text(200, request.body, {{"Content-Type", "application/octet-stream"}});
}

TEST(FaithfulRelay, BinaryUploadAndDownloadAreByteForByte) {
    // The extra 17 bytes keep the size, 3145745, from being a multiple of a power-of-two buffer,
    // so the last piece in each direction is a partial one.
    const std::string payload = binaryPayload(3 * 1024 * 1024 + 17);
    TempDir dir;
    const auto upload = dir.path() / "upload.bin";
    const auto download = dir.path() / "download.bin";
    writeText(upload, payload);
    // The origin is declared before the proxy and so is destroyed after it: the proxy never
    // outlives the server it talks to. The other tests keep the same order.
    TestOrigin origin(echoBody);
    RunningProxy proxy;
    // --data-binary matters here: curl's plain --data strips carriage returns and newlines from a
    // file, which would change the payload before it reached the proxy.
    const auto result = runCurl({"-x", proxy.proxyUrl(), "--data-binary", "@" + upload.string(),
                                 "-H", "Content-Type: application/octet-stream", "-o",
                                 download.string(), origin.url("/upload")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // An ASSERT, because the next line indexes the first request and needs it to be there.
    ASSERT_TRUE(origin.waitForRequests(1));
    const OriginRequest received = origin.requests()[0];
    EXPECT_EQ(received.header("Content-Length"), std::to_string(payload.size()));
    // The bodies are compared inside EXPECT_TRUE so that a failure prints a short message and not
    // megabytes of binary.
    EXPECT_TRUE(received.body == payload) << "upload differs: " << received.body.size() << " bytes";
    EXPECT_TRUE(readText(download) == payload) << "download differs";

    // The record keeps both bodies byte for byte, with their sizes on the wire.
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const Transaction record = proxy.transactions().all()[0];
    EXPECT_TRUE(record.requestBody() == payload) << "recorded upload differs";
    EXPECT_TRUE(record.responseBody() == payload) << "recorded download differs";
    EXPECT_EQ(record.requestBodyWireSize(), payload.size());
    EXPECT_EQ(record.responseBodyWireSize(), payload.size());
    // The payload is well below the 64 MiB kept by the record, the limit that the last test of
    // this file exercises.
    EXPECT_EQ(record.requestBodyCut(), BodyCut::none);
}

// Each coding a browser asks for is undone for the record, binary content included; the client
// gets the coded bytes as the origin sent them. A coding the record cannot undo (or a list with
// one) leaves the bytes as they came.
TEST(FaithfulRelay, CodedBodiesAreRecordedDecodedAndRelayedAsSent) {
    const std::string plain = binaryPayload(200'000);
    // The buffer starts at the worst-case size and is then shrunk to the length ZSTD_compress
    // returns. Left at full size, it would carry trailing zero bytes into the body and into the
    // size checks.
    std::string zstd(ZSTD_compressBound(plain.size()), '\0');
    zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), plain.data(), plain.size(), 3));
    std::string brotli(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, which
    // is why the string is resized to it afterwards.
    std::size_t brotliSize = brotli.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                      plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                                      &brotliSize, reinterpret_cast<uint8_t*>(brotli.data())));
    brotli.resize(brotliSize);
    // "br" applied first, then zstd: undone in reverse.
    std::string both(ZSTD_compressBound(brotli.size()), '\0');
    both.resize(ZSTD_compress(both.data(), both.size(), brotli.data(), brotli.size(), 3));
    // One answer from the origin and what the record must make of it: coding is the
    // Content-Encoding value, sent the body on the wire, recorded the body in the record.
    // decodedFrom is the encoding the record reports, empty when the body was kept as it came.
    struct Case {
        std::string coding;
        std::string sent;
        std::string recorded;
        std::string decodedFrom;
    };
    // The last two cases fail to decode for different reasons: "compress" is a coding the record
    // does not undo, whatever the bytes are, while the other names a supported coding over bytes
    // that are not a zstd frame.
    const std::vector<Case> cases = {
        {"zstd", zstd, plain, "zstd"},
        {"br, zstd", both, plain, "br, zstd"},
        {"compress", zstd, zstd, ""},
        {"zstd", "not zstd at all", "not zstd at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding);
        TestOrigin origin([&](const OriginRequest&) {
            return TestOrigin::text(200, c.sent, {{"Content-Type", "application/octet-stream"},
                                                  {"Content-Encoding", c.coding}});
        });
        // A fresh proxy for each case means that the first transaction is this case's, and waiting
        // for one is enough.
        RunningProxy proxy;
        // Without --compressed, curl writes the body to its output still coded, so result.out can
        // be compared with the bytes the origin sent.
        const auto result = runCurl({"-x", proxy.proxyUrl(), origin.url("/coded")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(result.out == c.sent) << "the client got other bytes";
        ASSERT_TRUE(proxy.transactions().waitFor(1));
        const Transaction record = proxy.transactions().all()[0];
        EXPECT_TRUE(record.responseBody() == c.recorded);
        EXPECT_EQ(record.responseBodyEncoding(), c.decodedFrom);
        // The wire size counts the coded bytes, not the decoded ones: for the first case it is the
        // length of the zstd frame, not 200000.
        EXPECT_EQ(record.responseBodyWireSize(), c.sent.size());
    }
}

// Fifty Set-Cookie fields are fifty fields in the record, in the order they came.
TEST(FaithfulRelay, RepeatedResponseFieldsStayRepeatedInTheRecord) {
    std::vector<std::pair<std::string, std::string>> cookies;
    // The values run from c0 to c49, so a field that is dropped, merged or moved changes the list
    // compared at the end.
    for (int i = 0; i < 50; ++i) cookies.emplace_back("Set-Cookie", "c" + std::to_string(i) + "=v; Path=/");
    TestOrigin origin([&](const OriginRequest&) { return TestOrigin::text(200, "ok", cookies); });
    RunningProxy proxy;
    ASSERT_EQ(runCurl({"-x", proxy.proxyUrl(), origin.url("/cookies")}).exitCode, 0);
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    std::vector<std::pair<std::string, std::string>> recorded;
    for (const auto& [name, value] : proxy.transactions().all()[0].responseHeaders()) {
        // The name is compared case-sensitively, so a record that changed the spelling of the
        // field would leave this list empty.
        if (name == "Set-Cookie") recorded.emplace_back(name, value);
    }
    EXPECT_EQ(recorded, cookies);
}

TEST(FaithfulRelay, TheOriginGetsOriginFormAndAHostFromTheTarget) {
    // An origin that refuses anything but origin form, as many servers do.
    TestOrigin origin([](const OriginRequest& request) {
        const bool originForm = request.requestLine.rfind("GET /", 0) == 0;
        // Echoing the request line and Host in the body lets the client side check what the origin
        // saw.
        return TestOrigin::text(originForm ? 200 : 400, request.requestLine + "|" + request.header("Host"));
    });
    RunningProxy proxy;
    const std::string port = std::to_string(origin.port());
    struct Case {
        std::string target;
        std::string requestLine;
        std::string host;
    };
    // The first target shows that the query and %20 pass through unchanged, neither decoded nor
    // encoded again. The other two have no path, so the proxy must supply "/", also in front of a
    // bare query: "?only=query" becomes "/?only=query".
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + port + "/path?query=1&b=%20", "GET /path?query=1&b=%20 HTTP/1.1", "127.0.0.1:" + port},
        {"http://localhost:" + port, "GET / HTTP/1.1", "localhost:" + port},
        {"http://127.0.0.1:" + port + "?only=query", "GET /?only=query HTTP/1.1", "127.0.0.1:" + port},
    };
    RawClient client(proxy.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The Host the client sent is the proxy's business; the origin hears the target's.
        client.send("GET " + c.target + " HTTP/1.1\r\nHost: proxy.example\r\n\r\n");
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(statusOf(*response), 200) << *response;
        EXPECT_EQ(bodyOf(*response), c.requestLine + "|" + c.host);
    }
    ASSERT_TRUE(proxy.transactions().waitFor(cases.size()));
    // The record holds the client's view, the absolute target and the Host it sent, not the
    // rewritten form that went to the origin.
    EXPECT_EQ(proxy.transactions().all()[0].url(), cases[0].target);
    EXPECT_EQ(proxy.transactions().all()[0].requestHeaders().first("Host").value_or(""), "proxy.example");
}

TEST(FaithfulRelay, HopByHopFieldsStopAtTheProxyInBothDirections) {
    // X-Private is an ordinary name that becomes hop-by-hop only because Connection lists it.
    // X-End-To-End is the control: it must cross, or a proxy that dropped all fields would pass.
    // The same block is sent by the client and by the origin.
    const std::string hopFields =
        "Connection: keep-alive, X-Private\r\n"
        "X-Private: secret\r\n"
        "Keep-Alive: timeout=5\r\n"
        "Proxy-Connection: keep-alive\r\n"
        "TE: trailers\r\n"
        "Trailer: X-Sum\r\n"
        "Upgrade: h2c\r\n"
        "X-End-To-End: kept\r\n";
    TestOrigin origin([&](const OriginRequest&) {
        return OriginReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + hopFields +
                           "Proxy-Authenticate: Basic realm=\"x\"\r\n\r\nok"};
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/hop") + " HTTP/1.1\r\nHost: x\r\n" + hopFields +
                "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    ASSERT_TRUE(origin.waitForRequests(1));
    const OriginRequest received = origin.requests()[0];
    // Only the head is searched for fields; everything from the blank line on is cut off.
    const std::string clientHead = response->substr(0, response->find("\r\n\r\n"));

    // The list covers both directions, though Proxy-Authorization is sent only by the client and
    // Proxy-Authenticate only by the origin.
    for (const char* name : {"X-Private", "Keep-Alive", "Proxy-Connection", "Proxy-Authorization",
                             "Proxy-Authenticate", "TE", "Trailer", "Upgrade"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(received.header(name), "") << received.head;
        EXPECT_EQ(headerIn(clientHead, name), "") << clientHead;
    }
    // The proxy may speak its own Connection field on each hop, never the peer's option list.
    EXPECT_EQ(received.header("Connection").find("X-Private"), std::string::npos) << received.head;
    EXPECT_EQ(headerIn(clientHead, "Connection").find("X-Private"), std::string::npos) << clientHead;
    EXPECT_EQ(received.header("X-End-To-End"), "kept");
    EXPECT_EQ(headerIn(clientHead, "X-End-To-End"), "kept");
    EXPECT_EQ(bodyOf(*response), "ok");

    // The record keeps the request as the client sent it, but for the proxy's credential: its
    // name stays, its value does not.
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const http::HttpHeaders recorded = proxy.transactions().all()[0].requestHeaders();
    const auto recordedValue = [&](const std::string& name) {
        // The fallback text tells a field missing from the record apart from one recorded with an
        // empty value.
        return std::string(recorded.first(name).value_or("(not recorded)"));
    };
    EXPECT_EQ(recordedValue("Proxy-Authorization"), "<redacted>");
    EXPECT_EQ(recordedValue("X-Private"), "secret");
    EXPECT_EQ(recordedValue("Connection"), "keep-alive, X-Private");
    EXPECT_EQ(recordedValue("Proxy-Connection"), "keep-alive");
}

TEST(FaithfulRelay, BrotliBodiesAreRelayedAsSentAndRecordedAsText) {
    std::string text;
    // \xC3\xA9 is the two-byte UTF-8 form of é, so the decoded text is not plain ASCII. The space
    // after it also ends the hex escape, which would otherwise take in a following hex digit.
    for (int i = 0; i < 200; ++i) text += "{\"brotli\":\"caf\xC3\xA9 " + std::to_string(i) + "\"}\n";
    std::string compressed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t compressedSize = compressed.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                      text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                      &compressedSize, reinterpret_cast<uint8_t*>(compressed.data())));
    compressed.resize(compressedSize);
    TestOrigin origin([&](const OriginRequest&) {
        return TestOrigin::text(200, compressed, {{"Content-Type", "application/json"}, {"Content-Encoding", "br"}});
    });
    RunningProxy proxy;
    const auto result = runCurl({"-x", proxy.proxyUrl(), origin.url("/br")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out == compressed);
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].responseBody(), text);
    EXPECT_EQ(proxy.transactions().all()[0].responseBodyEncoding(), "br");
}

TEST(FaithfulRelay, ARequestBodyOver64MiBArrivesWholeAndTheRecordSaysItWasCut) {
    // Text, so that the recorded prefix can be compared as it was sent.
    std::string payload(70 * 1024 * 1024, '\0');
    // The letters repeat every 26 bytes, which does not divide a power-of-two block, so most
    // shifts of a block would show.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    TempDir dir;
    writeText(dir.path() / "big.txt", payload);
    TestOrigin origin([](const OriginRequest& request) {
        // Answering with the length alone keeps the reply small while still telling the client how
        // much arrived.
        return TestOrigin::text(200, std::to_string(request.body.size()));
    });
    RunningProxy proxy;
    // Sanitized builds copy 70 MiB slowly: more time than runCurl's default.
    const auto result = runCurl({"-x", proxy.proxyUrl(), "--max-time", "240", "--data-binary",
                                 "@" + (dir.path() / "big.txt").string(), origin.url("/big")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, std::to_string(payload.size()));
    ASSERT_TRUE(origin.waitForRequests(1));
    EXPECT_TRUE(origin.requests()[0].body == payload) << "the origin got a different body";

    ASSERT_TRUE(proxy.transactions().waitFor(1, std::chrono::seconds(60)));
    const Transaction record = proxy.transactions().all()[0];
    // 64 MiB is 67108864 bytes and the payload is 73400320, so the record drops the last 6 MiB.
    // The wire size still counts the whole payload.
    const std::size_t kept = std::size_t{64} * 1024 * 1024;
    EXPECT_EQ(record.requestBodyCut(), BodyCut::sizeLimit);
    EXPECT_EQ(record.requestBodyWireSize(), payload.size());
    // An ASSERT, so that the prefix is compared only once its length is known to be right.
    ASSERT_EQ(record.requestBody().size(), kept);
    EXPECT_TRUE(record.requestBody().compare(0, kept, payload, 0, kept) == 0) << "the recorded prefix differs";
}

}  // namespace
}  // namespace morvalen::test
