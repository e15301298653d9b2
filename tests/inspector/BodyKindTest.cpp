#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/inspector/BodyKind.h"
#include "platform/Utf8Text.h"
#include "proxy/BodyDecoders.h"

namespace morvalen::app {
namespace {

const std::string pngBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(BodyKind, WhatTheRecordSaysAboutABody) {
    struct Case {
        const char* name;
        std::string body;
        HeaderMap headers;
        bool binary;
        bool lossy;
        bool truncated;
    };
    const std::vector<Case> cases = {
        {"JSON", R"({"a":1})", {{"Content-Type", "application/json"}}, false, false, false},
        {"text with accents", "caf\xC3\xA9\tline\r\n", {}, false, false, false},
        {"PNG as the record keeps it", decodeUtf8Lossy(pngBytes), {}, true, true, false},
        {"image type, even when it reads as text", "GIF89a", {{"content-type", "image/gif"}}, true, false, false},
        {"SVG is text", "<svg/>", {{"Content-Type", "image/svg+xml"}}, false, false, false},
        {"protobuf that happens to be UTF-8", std::string("\x08\x07\x12\x04name\x1a\x02", 10), {}, true, false,
         false},
        {"gRPC by type", "abc", {{"Content-Type", "application/grpc+proto"}}, true, false, false},
        {"decompressed body that was not UTF-8", "(invalid UTF-8)", {}, true, true, false},
        {"cut text", "aaaa\n" + std::string(kTruncatedRawBodyMarker), {}, false, false, true},
        {"cut decompressed binary", "(invalid UTF-8)\n" + std::string(kTruncatedBodyMarker), {}, true, true, true},
        {"ANSI colours in a log", "\x1b[31mred\x1b[0m\n", {}, false, false, false},
        {"empty", "", {{"Content-Type", "image/png"}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BodyFacts facts = bodyFacts(c.body, c.headers);
        EXPECT_EQ(facts.binary, c.binary);
        EXPECT_EQ(facts.lossy, c.lossy);
        EXPECT_EQ(facts.truncated, c.truncated);
    }
}

TEST(BodyKind, HexDumpShowsLostBytesAsUnknownCells) {
    const std::string recorded = decodeUtf8Lossy(pngBytes);
    EXPECT_EQ(hexDump(recorded, 0, recorded.size()),
              "00000000  ?? 50 4e 47 0d 0a 1a 0a  00 00 00 0d 49 48 44 52  |?PNG........IHDR|\n");
    // A later window counts offsets in cells, a lost byte as one.
    const std::string twoRows = recorded + "0123456789";
    EXPECT_EQ(hexDump(twoRows, recorded.size(), 100),
              "00000010  30 31 32 33 34 35 36 37  38 39                    |0123456789|\n");
    EXPECT_EQ(hexDump("", 0, 100), "");
    EXPECT_EQ(recordedCellCount(recorded), pngBytes.size());
}

TEST(BodyKind, SizesReadForPeople) {
    EXPECT_EQ(byteSizeText(0), "0 bytes");
    EXPECT_EQ(byteSizeText(1), "1 byte");
    EXPECT_EQ(byteSizeText(1023), "1,023 bytes");
    EXPECT_EQ(byteSizeText(1234), "1,234 bytes (1.2 KiB)");
    EXPECT_EQ(byteSizeText(10 * 1024 * 1024), "10,485,760 bytes (10.0 MiB)");
}

}  // namespace
}  // namespace morvalen::app
