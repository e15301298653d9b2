#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/TerminalLogSink.h"
#include "proxy/BodyDecoders.h"

namespace morvalen {
namespace {

constexpr int kGzip = 15 + 16;
constexpr int kZlib = 15;
constexpr int kRawDeflate = -15;

// Deflates `repeat` copies of `data` into the given container format.
std::string compress(std::string_view data, int windowBits, std::size_t repeat = 1) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out;
    std::array<unsigned char, 65536> chunk{};
    for (std::size_t i = 0; i < repeat; ++i) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        const int flush = i + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = chunk.data();
            z.avail_out = chunk.size();
            status = deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    return out;
}

std::string sampleText() {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " \xC3\xA9\n";
    return text;  // a few hundred KiB: many output chunks
}

TEST(BodyDecodersTest, DecodesByContentEncoding) {
    const auto text = sampleText();
    const struct {
        const char* encoding;
        std::string data;
    } cases[] = {
        {"gzip", compress(text, kGzip)},
        {"GZIP", compress(text, kGzip)},
        {"x-gzip", compress(text, kGzip)},
        {"gzip", compress(text, kZlib)},  // the gzip path also takes a zlib header
        {"deflate", compress(text, kZlib)},
        {"Deflate", compress(text, kRawDeflate)},
    };
    for (const auto& c : cases) {
        const auto decoded = decompressIfNeededCapped(c.data, c.encoding);
        EXPECT_EQ(decoded.bytes, text) << c.encoding;
        EXPECT_FALSE(decoded.truncated) << c.encoding;
        EXPECT_EQ(decompressIfNeeded(c.data, c.encoding), text) << c.encoding;
    }
    EXPECT_EQ(decompressGzip(compress(text, kGzip)), text);
    EXPECT_EQ(decompressZlib(compress(text, kRawDeflate)), text);
    EXPECT_EQ(decompressGzip(compress("", kGzip)), "");
}

TEST(BodyDecodersTest, ReturnsInputUnchangedWhenItCannotDecode) {
    const auto gzipped = compress(sampleText(), kGzip);
    const auto deflated = compress(sampleText(), kZlib);
    const std::string plain = "{\"not\":\"compressed\"}";
    const struct {
        const char* name;
        std::string data;
        std::optional<std::string_view> encoding;
    } cases[] = {
        {"no encoding", gzipped, std::nullopt},
        {"identity", gzipped, "identity"},
        {"brotli", gzipped, "br"},
        {"empty body", "", "gzip"},
        {"plain text labelled gzip", plain, "gzip"},
        {"plain text labelled deflate", plain, "deflate"},
        {"truncated gzip", gzipped.substr(0, gzipped.size() / 2), "gzip"},
        {"gzip without its trailer", gzipped.substr(0, gzipped.size() - 4), "gzip"},
        {"truncated deflate", deflated.substr(0, deflated.size() / 2), "deflate"},
        {"corrupt gzip", [&] {
             auto bad = gzipped;
             bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x55);
             bad[bad.size() / 2 + 1] = static_cast<char>(bad[bad.size() / 2 + 1] ^ 0x55);
             return bad;
         }(), "gzip"},
    };
    for (const auto& c : cases) {
        const auto decoded = decompressIfNeededCapped(c.data, c.encoding);
        EXPECT_EQ(decoded.bytes, c.data) << c.name;
        EXPECT_FALSE(decoded.truncated) << c.name;
    }
}

TEST(BodyDecodersTest, CapsOutputAtTheLimit) {
    const std::string text(1000, 'x');
    const auto gzipped = compress(text, kGzip);
    const auto exact = decompressGzipCapped(gzipped, 1000);
    EXPECT_EQ(exact.bytes, text);
    EXPECT_FALSE(exact.truncated);

    const auto cut = decompressGzipCapped(gzipped, 999);
    EXPECT_EQ(cut.bytes, text.substr(0, 999));
    EXPECT_TRUE(cut.truncated);

    const auto cutRaw = decompressIfNeededCapped(compress(text, kRawDeflate), "deflate", 10);
    EXPECT_EQ(cutRaw.bytes, text.substr(0, 10));
    EXPECT_TRUE(cutRaw.truncated);
}

TEST(BodyDecodersTest, CompressionBombIsCutAtSixtyFourMebibytes) {
    const std::string mebibyteOfZeros(std::size_t{1} << 20, '\0');
    const auto bomb = compress(mebibyteOfZeros, kGzip, 100);  // 100 MiB of zeros
    ASSERT_LT(bomb.size(), std::size_t{1} << 20);

    const auto decoded = decompressIfNeededCapped(bomb, "gzip");
    EXPECT_TRUE(decoded.truncated);
    ASSERT_EQ(decoded.bytes.size(), kMaxDecodedBodyBytes);
    EXPECT_TRUE(std::all_of(decoded.bytes.begin(), decoded.bytes.end(),
                            [](char c) { return c == '\0'; }));
    EXPECT_EQ(decompressGzip(bomb).size(), kMaxDecodedBodyBytes);

    // zstd the same way, and the record marks the cut as a decoding one.
    std::string zeros(std::size_t{100} << 20, '\0');
    std::string zstd(ZSTD_compressBound(zeros.size()), '\0');
    zstd.resize(ZSTD_compress(zstd.data(), zstd.size(), zeros.data(), zeros.size(), 1));
    zeros = std::string();
    ASSERT_LT(zstd.size(), std::size_t{1} << 20);
    const auto recorded = recordResponseBody(zstd, false, "zstd");
    EXPECT_EQ(recorded.bytes.size(), kMaxDecodedBodyBytes);
    EXPECT_EQ(recorded.cut, BodyCut::decodedLimit);
    EXPECT_EQ(recorded.decodedFrom, "zstd");
}

// The record undoes a list of codings in reverse; anything it cannot undo keeps the bytes as
// they came, and a body that was cut before decoding says so.
TEST(BodyDecodersTest, RecordedResponseBodies) {
    const std::string text = sampleText();
    const auto gzip = compress(text, kGzip);
    const auto gzipTwice = compress(gzip, kGzip);
    struct Case {
        const char* name;
        std::string raw;
        bool rawCut;
        std::optional<std::string> coding;
        std::string bytes;
        BodyCut cut;
        std::string decodedFrom;
    };
    const std::vector<Case> cases = {
        {"no coding", "abc", false, std::nullopt, "abc", BodyCut::none, ""},
        {"identity", "abc", false, "identity", "abc", BodyCut::none, ""},
        {"gzip, upper case", gzip, false, "GZIP", text, BodyCut::none, "gzip"},
        {"gzip twice", gzipTwice, false, "gzip, gzip", text, BodyCut::none, "gzip, gzip"},
        {"unknown coding", gzip, false, "compress", gzip, BodyCut::none, ""},
        {"known then unknown", gzip, false, "gzip, compress", gzip, BodyCut::none, ""},
        {"broken gzip", "not gzip", false, "gzip", "not gzip", BodyCut::none, ""},
        {"cut before decoding", gzip.substr(0, 100), true, "gzip", gzip.substr(0, 100), BodyCut::sizeLimit, ""},
        {"cut plain bytes", "abc", true, std::nullopt, "abc", BodyCut::sizeLimit, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string_view> coding =
            c.coding ? std::optional<std::string_view>(*c.coding) : std::nullopt;
        const auto recorded = recordResponseBody(c.raw, c.rawCut, coding);
        EXPECT_TRUE(recorded.bytes == c.bytes);
        EXPECT_EQ(recorded.cut, c.cut);
        EXPECT_EQ(recorded.decodedFrom, c.decodedFrom);
    }
}

TEST(BodyDecodersTest, FailuresAreReportedOnlyWhenVerbose) {
    const std::string plain = "not compressed";
    LogInstallation terminal(std::make_shared<TerminalLogSink>());
    testing::internal::CaptureStdout();
    decompressGzip(plain);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    terminal.setVerbose(true);
    testing::internal::CaptureStdout();
    decompressGzip(plain);
    decompressZlib(plain);
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.rfind("[PROXY] Gzip decompression failed with status: " +
                               std::to_string(Z_DATA_ERROR) + "\n[PROXY] Zlib decompression failed: ",
                           0),
              0u)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
}

TEST(BodyDecodersTest, Utf8LossyReplacesEachMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"a\x80" "b", "a" + r + "b"},
        {"\xC0\xAF", r + r},                         // overlong '/'
        {"\xC1\xBF", r + r},
        {"\xE0\x80\x80", r + r + r},                 // overlong NUL
        {"\xE0\x9F\xBF", r + r + r},
        {"\xF0\x8F\xBF\xBF", r + r + r + r},
        {"\xED\xA0\x80", r + r + r},                 // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
        {"\xF5\x80", r + r},
        {"\xFF", r},
        {"\xF0\x9F\x98", r},                         // truncated at the end
        {"\xF0\x9F\x98" "A", r + "A"},
        {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"\xC2", r},
        // The Unicode Standard's own worked example.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& [input, expected] : cases) {
        const auto decoded = decodeUtf8Lossy(input);
        EXPECT_EQ(decoded, expected) << testing::PrintToString(input);
        EXPECT_TRUE(isValidUtf8(decoded));
        EXPECT_EQ(isValidUtf8(input), input == expected) << testing::PrintToString(input);
        EXPECT_EQ(utf8CharacterCount(input), utf8CharacterCount(decoded));
    }
}

TEST(BodyDecodersTest, LossyTextStopsAtItsLimitOnACharacterBoundary) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string prefix;  // already in the text
        std::string input;
        std::size_t limit;
        std::string expected;
        std::size_t taken;
    };
    const std::vector<Case> cases = {
        {"", "abc", 10, "abc", 3},
        {"", "abc", 2, "ab", 2},
        {"", "a\xFF" "b", 3, "a", 1},         // the replacement would pass the limit
        {"", "a\xFF" "b", 4, "a" + r, 2},
        {"", "\xE2\x82\xAC!", 2, "", 0},     // a character is never split
        {"xy", "abc", 4, "xyab", 2},          // the limit counts what the text held
        {"xyz", "abc", 2, "xyz", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.prefix;
        EXPECT_EQ(appendUtf8Lossy(text, c.input, c.limit), c.taken) << testing::PrintToString(c.input);
        EXPECT_EQ(text, c.expected) << testing::PrintToString(c.input);
    }
}

TEST(BodyDecodersTest, Utf8CharacterCountCountsScalarValues) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"h\xC3\xA9llo", 5},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80" "a", 2},
        {"a\x80\x80", 3},  // each invalid byte shows as one replacement
    };
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(utf8CharacterCount(text), count) << testing::PrintToString(text);
    }
}

TEST(BodyDecodersTest, DropIncompleteUtf8TailRemovesOnlyACutCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"ab\xC3", "ab"},                 // 2-byte sequence cut after its lead
        {"ab\xC3\xA9", "ab\xC3\xA9"},      // complete
        {"ab\xE2\x82", "ab"},             // 3-byte sequence cut
        {"ab\xF0\x9F\x98", "ab"},         // 4-byte sequence cut
        {"ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},
        {"ab\x80", "ab\x80"},             // a stray continuation byte is not a cut character
    };
    for (const auto& [input, expected] : cases) {
        std::string text = input;
        dropIncompleteUtf8Tail(text);
        EXPECT_EQ(text, expected) << testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace morvalen
