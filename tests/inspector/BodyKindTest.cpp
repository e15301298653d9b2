/*
 * Checks how a recorded body is judged and shown: whether it is binary, has lost bytes or was cut,
 * how a hex dump lays it out, and how its size reads. One 16-byte PNG start serves two of the
 * tests in both forms a record can have: as raw bytes and, passed through decodeUtf8Lossy, as the
 * text an earlier record kept. The helpers must be told which form they get, because the bytes of
 * U+FFFD are plain content in the first and stand for a lost byte in the second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/inspector/logic/BodyKind.h"
#include "platform/Utf8Text.h"
#include "proxy/BodyDecoders.h"

namespace morvalen::app {
namespace {

// The length is explicit because a C string would end at the first NUL, after 8 bytes. Of these 16
// bytes just 0x89 is not valid UTF-8, so lossy decoding replaces exactly one, and the whole fills
// one dump row.
const std::string pngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The three facts are checked apart because they combine freely: a body can be cut and still be
// text, or be binary, lossy and cut at once. Lossy is expected just where the record was kept as
// text.
TEST(BodyKind, WhatTheRecordSaysAboutABody) {
    struct Case {
        const char* name;
        std::string body;
        http::HttpHeaders headers;
        BodyCut cut;
        bool keptAsText;  // an earlier version's record
        bool binary;
        bool lossy;
        bool truncated;
    };
    // The type can overrule the content: "GIF89a" reads as text but is an image, while SVG stays
    // text. Without a type, control characters such as 0x08 make valid UTF-8 binary, but tab, line
    // breaks and the escape of ANSI colours do not. An empty body is not binary whatever its type
    // says.
    const std::vector<Case> cases = {
        {"JSON", R"({"a":1})", {{"Content-Type", "application/json"}}, BodyCut::none, false, false, false, false},
        {"text with accents", "caf\xC3\xA9\tline\r\n", {}, BodyCut::none, false, false, false, false},
        {"PNG bytes", pngBytes, {}, BodyCut::none, false, true, false, false},
        {"bytes that are not UTF-8, no type", "\xff\xfe\x41", {}, BodyCut::none, false, true, false, false},
        {"image type, even when it reads as text", "GIF89a", {{"content-type", "image/gif"}}, BodyCut::none, false,
         true, false, false},
        {"SVG is text", "<svg/>", {{"Content-Type", "image/svg+xml"}}, BodyCut::none, false, false, false, false},
        {"protobuf that happens to be UTF-8", std::string("\x08\x07\x12\x04name\x1a\x02", 10), {},
         BodyCut::none, false, true, false, false},
        {"gRPC by type", "abc", {{"Content-Type", "application/grpc+proto"}}, BodyCut::none, false, true, false,
         false},
        {"cut", "aaaa", {}, BodyCut::sizeLimit, false, false, false, true},
        {"ANSI colours in a log", "\x1b[31mred\x1b[0m\n", {}, BodyCut::none, false, false, false, false},
        {"empty", "", {{"Content-Type", "image/png"}}, BodyCut::none, false, false, false, false},
        // Records of earlier versions kept text: lost bytes and notes are recognised.
        {"earlier PNG with lost bytes", decodeUtf8Lossy(pngBytes), {}, BodyCut::none, true, true, true, false},
        {"earlier decompressed body that was not UTF-8", "(invalid UTF-8)", {}, BodyCut::none, true, true, true,
         false},
        {"earlier cut text", "aaaa\n" + std::string(kTruncatedRawBodyMarker), {}, BodyCut::none, true, false,
         false, true},
        {"earlier cut decompressed binary", "(invalid UTF-8)\n" + std::string(kTruncatedBodyMarker), {},
         BodyCut::none, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BodyFacts facts = bodyFacts(c.body, c.headers, c.cut, c.keptAsText);
        EXPECT_EQ(facts.binary, c.binary);
        EXPECT_EQ(facts.lossy, c.lossy);
        EXPECT_EQ(facts.truncated, c.truncated);
    }
}

// The last argument of hexDump and recordedCellCount says that the body was kept as text. Left
// out, each byte is a cell of its own.
TEST(BodyKind, HexDumpShowsTheBytesAndMarksOnlyBytesAnEarlierRecordLost) {
    EXPECT_EQ(hexDump(pngBytes, 0, pngBytes.size()),
              "00000000  89 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52  |.PNG........IHDR|\n");
    // U+FFFD's bytes in a body recorded as bytes are bytes like any other.
    EXPECT_EQ(hexDump("\xEF\xBF\xBD", 0, 3), "00000000  ef bf bd                                          |...|\n");
    EXPECT_EQ(recordedCellCount(pngBytes), pngBytes.size());

    // The replaced 0x89 now takes three bytes, so this string is 18 bytes long but still stands
    // for 16 cells.
    const std::string recorded = decodeUtf8Lossy(pngBytes);
    EXPECT_EQ(hexDump(recorded, 0, recorded.size(), true),
              "00000000  ?? 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52  |?PNG........IHDR|\n");
    // A later window counts offsets in cells, a lost byte as one.
    const std::string twoRows = recorded + "0123456789";
    // The start is a position in the string, 18, while the printed offset counts cells, 16, or 10
    // in hex. The length of 100 reaches past the end and is cut to the ten bytes left.
    EXPECT_EQ(hexDump(twoRows, recorded.size(), 100, true),
              "00000010  30 31 32 33 34 35 36 37  38 39                    |0123456789|\n");
    EXPECT_EQ(hexDump("", 0, 100), "");
    EXPECT_EQ(recordedCellCount(recorded, true), pngBytes.size());
}

// Units are steps of 1024 and appear from there on: 1234 / 1024 is 1.205, shown as 1.2 KiB, while
// 1023 gets the plain count.
TEST(BodyKind, SizesReadForPeople) {
    EXPECT_EQ(byteSizeText(0), "0 bytes");
    EXPECT_EQ(byteSizeText(1), "1 byte");
    EXPECT_EQ(byteSizeText(1023), "1,023 bytes");
    EXPECT_EQ(byteSizeText(1234), "1,234 bytes (1.2 KiB)");
    EXPECT_EQ(byteSizeText(10 * 1024 * 1024), "10,485,760 bytes (10.0 MiB)");
}

}  // namespace
}  // namespace morvalen::app
