// A gzip body that inflates far past what the proxy keeps as text: the client still gets every
// compressed byte, the record keeps the first 64 MiB and says it was cut, and the proxy's memory
// stays far below the inflated size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "proxy/BodyDecoders.h"
#include "support/Process.h"
#include "support/ProcessStatus.h"
#include "support/Sanitizers.h"
#include "support/ProxyProcess.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

void appendLittleEndian32(std::string& out, unsigned long value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// gzip of `count` copies of `unit`, built without deflating every copy: the unit is deflated once
// and ended with a full flush (byte-aligned, no reference back into earlier data), so that
// output can simply be repeated. Gigabytes of input cost milliseconds.
std::string gzipOfRepeats(std::string_view unit, std::size_t count) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string segment(deflateBound(&z, static_cast<uLong>(unit.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(unit.data()));
    z.avail_in = static_cast<uInt>(unit.size());
    z.next_out = reinterpret_cast<Bytef*>(segment.data());
    z.avail_out = static_cast<uInt>(segment.size());
    const int status = deflate(&z, Z_FULL_FLUSH);
    const bool complete = status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
    segment.resize(segment.size() - z.avail_out);
    deflateEnd(&z);
    if (!complete) throw std::runtime_error("deflate did not take the unit in one call");

    const uLong unitCrc = crc32(0, reinterpret_cast<const Bytef*>(unit.data()),
                                static_cast<uInt>(unit.size()));
    uLong crc = crc32(0, nullptr, 0);
    std::string gzip("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    gzip.reserve(gzip.size() + segment.size() * count + 10);
    for (std::size_t i = 0; i < count; ++i) {
        gzip += segment;
        crc = crc32_combine(crc, unitCrc, static_cast<z_off_t>(unit.size()));
    }
    gzip += std::string("\x03\0", 2);  // the final block: empty, fixed codes
    appendLittleEndian32(gzip, crc);
    appendLittleEndian32(gzip, static_cast<unsigned long>(unit.size() * count));
    return gzip;
}

OriginReply gzipReply(const std::string& body) {
    return TestOrigin::text(200, body, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}});
}

TEST(CompressionBomb, TheBuilderMakesAStreamZlibAccepts) {
    const std::string gzip = gzipOfRepeats("abc\xE2\x82\xAC", 1000);
    const DecodedBody decoded = decompressGzipCapped(gzip);
    EXPECT_FALSE(decoded.truncated);
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "abc\xE2\x82\xAC";
    EXPECT_EQ(decoded.bytes, expected);  // also proves the trailer: zlib checks CRC and size
}

TEST(CompressionBomb, RecordKeepsTheFirst64MiBAndSaysItWasCutWhileTheClientGetsEveryByte) {
    // "€" is three bytes and 64 MiB is not a multiple of three: the cut falls inside a character.
    std::string unit;
    for (int i = 0; i < (1 << 20); ++i) unit += "\xE2\x82\xAC";
    const std::string gzip = gzipOfRepeats(unit, 22);  // 66 MiB of text
    TestOrigin origin([&](const OriginRequest&) { return gzipReply(gzip); });
    RunningProxy proxy;
    RawClient client(proxy.port(), 60000);
    client.send("GET " + origin.url("/big") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(statusOf(*response), 200);
    EXPECT_TRUE(bodyOf(*response) == gzip) << "the relayed body differs from what the origin sent";

    ASSERT_TRUE(proxy.transactions().waitFor(1, std::chrono::seconds(60)));
    const Transaction record = proxy.transactions().all().at(0);
    const std::string& kept = record.responseBody();
    EXPECT_EQ(record.responseBodyCut(), BodyCut::decodedLimit);
    EXPECT_EQ(record.responseBodyEncoding(), "gzip");
    EXPECT_EQ(record.responseBodyWireSize(), gzip.size());
    // The first 64 MiB of the decoded bytes, exactly: the record does not pretend to be text.
    ASSERT_EQ(kept.size(), kMaxDecodedBodyBytes);
    std::string expected;
    expected.reserve(kMaxDecodedBodyBytes + 3);
    while (expected.size() < kMaxDecodedBodyBytes) expected += "\xE2\x82\xAC";
    expected.resize(kMaxDecodedBodyBytes);
    EXPECT_TRUE(kept == expected) << "the kept bytes differ";
}

TEST(CompressionBomb, GigabytesOfZerosDoNotTakeTheProxyDown) {
    const std::size_t mebibytes = 1536;
    const std::string gzip = gzipOfRepeats(std::string(std::size_t{1} << 20, '\0'), mebibytes);
    ASSERT_LT(gzip.size(), std::size_t{4} << 20);
    TestOrigin origin([&](const OriginRequest& request) {
        if (request.requestLine.find("/bomb") != std::string::npos) return gzipReply(gzip);
        return TestOrigin::text(200, "still here");
    });
    ProxyProcess proxy({"--headless", "--port", "0"});
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(port);

    TempDir dir;
    const std::string saved = (dir.path() / "body").string();
    // No --compressed: curl stores the bytes as they came.
    const auto bomb = runCurl({"-x", proxyUrl, "-o", saved, "-w", "%{http_code}", origin.url("/bomb")});
    EXPECT_EQ(bomb.out, "200") << bomb.err;
    EXPECT_TRUE(readText(saved) == gzip) << "received " << std::filesystem::file_size(saved)
                                         << " bytes of " << gzip.size();

    const auto after = runCurl({"-x", proxyUrl, origin.url("/after")});
    EXPECT_EQ(after.out, "still here") << after.err;
    const std::size_t peakKiB = peakResidentKiB(proxy.pid());
    std::printf("proxy peak RSS %zu KiB for a %zu-byte body inflating to %zu MiB\n", peakKiB,
                gzip.size(), mebibytes);
    ASSERT_NE(peakKiB, 0u) << "the proxy is gone";
#ifndef MORVALEN_UNDER_SANITIZER
    // Far below the inflated size: only the capped text is ever held.
    EXPECT_LT(peakKiB, mebibytes * 1024 / 4);
#endif
}

}  // namespace
}  // namespace morvalen::test
