// The helpers behind showing, saving and editing bodies as bytes: hex text that reads back as
// the same bytes, the image formats a preview is tried for, and the name a save dialog offers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/inspector/logic/BodyFileName.h"
#include "app/inspector/logic/HexText.h"
#include "app/inspector/logic/ImageFormat.h"

namespace morvalen::app {
namespace {

// The first 256 bytes are in order, so the first row can be written out by hand. With the 1000
// that follow, the text covers 1256 bytes: 78 full rows of 16 and a last row of 8, so the reading
// back also covers a row that ends early.
TEST(HexText, EveryByteValueReadsBackAsWritten) {
    std::string bytes;
    // The counter is an int because an unsigned char could never reach 256, and the loop would not
    // end.
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    // The seed is fixed and the standard defines this generator's output, so a failure can be
    // repeated with the same bytes.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(random());
    const std::string text = hexText(bytes);
    // Sixteen pairs take 32 digits, 14 single spaces and the double space in the middle, 48
    // characters in all, which puts the line feed at index 48.
    EXPECT_EQ(text.substr(0, 48), "00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f");
    EXPECT_EQ(text.substr(48, 1), "\n");
    const HexParse parsed = parseHexText(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    EXPECT_EQ(parsed.bytes, bytes);
    EXPECT_EQ(hexText(""), "");
}

// Lines and columns in the errors count from 1. A character outside ASCII is reported without
// being quoted, at the column where its first byte stands.
TEST(HexText, SpacingAndCaseAreFreeButAnythingElseIsRefusedWithItsPlace) {
    struct Case {
        const char* text;
        std::string bytes;  // when read
        std::string error;  // when refused
    };
    // A pair may not span a blank. In "00 fff 00" the third f, at column 6, is left over; if
    // blanks were simply dropped, the odd digit would be the last 0, at column 9. In "0x41" the x
    // is reported, not the 0 before it. "00 ff" needs an explicit length, since its bytes begin
    // with a NUL.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"  \n\t ", "", ""},
        {"89 50 4E 47", "\x89PNG", ""},
        {"8950\r\n4e47\n", "\x89PNG", ""},
        {"00 ff", std::string("\0\xff", 2), ""},
        {"0", "", "The hex digit at line 1, column 1 has no pair: a byte is two digits"},
        {"00 fff 00", "", "The hex digit at line 1, column 6 has no pair: a byte is two digits"},
        {"00\n0x41", "", "\"x\" at line 2, column 2 is not a hex digit"},
        {"00 zz", "", "\"z\" at line 1, column 4 is not a hex digit"},
        {"00 ??", "", "\"?\" at line 1, column 4 is not a hex digit"},
        {"00 \xc3\xa9 00", "", "The character at line 1, column 4 is not a hex digit"},
        {"\xc3\xa9 g", "", "The character at line 1, column 1 is not a hex digit"},
        {"00 01\n02 \xe2\x80\x9c", "", "The character at line 2, column 4 is not a hex digit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HexParse parsed = parseHexText(c.text);
        EXPECT_EQ(parsed.error, c.error);
        // The bytes are compared just for accepted text; what a refused parse leaves in them is
        // not fixed here.
        if (c.error.empty()) {
            EXPECT_EQ(parsed.bytes, c.bytes);
        }
    }
}

// An empty name means that no preview format was recognised.
TEST(ImageFormat, TheFirstBytesNameTheFormat) {
    struct Case {
        std::string body;
        std::string_view format;
    };
    // The rows with a length keep the NULs inside them; the others end at their first NUL, so the
    // JPEG row is four bytes long. RIFF alone decides nothing: the four letters at byte 8 tell
    // WEBP from WAVE.
    const std::vector<Case> cases = {
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "PNG"},
        {"\xff\xd8\xff\xe0\0\x10JFIF", "JPEG"},
        {"GIF89a\x01\0\x01\0", "GIF"},
        {"GIF87a", "GIF"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "WebP"},
        {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), ""},  // a sound, not an image
        {"\x89PNG", ""},                                 // too short to be a PNG
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(imageFormatName(c.body), c.format);
    }
}

// A request body gets the fixed stem even when its URL ends in a file name, since that name
// belongs to the response.
TEST(BodyFileName, AResponseKeepsTheNameInItsUrlOtherwiseTheTypeGivesTheExtension) {
    struct Case {
        const char* url;
        const char* contentType;
        bool request;
        std::string name;
    };
    // The query is not part of the name, so "logo.png?v=3" gives "logo.png". A last segment
    // without an extension, such as "users", is not used. For the extension, letter case and
    // parameters of the type do not count, a "+json" suffix means json, and an empty or unknown
    // type gives ".bin".
    const std::vector<Case> cases = {
        {"http://cdn.test/img/logo.png?v=3", "image/png", false, "logo.png"},
        {"http://cdn.test/img/logo.png", "image/png", true, "request-body.png"},
        {"http://api.test/v1/users", "application/json; charset=utf-8", false, "response-body.json"},
        {"http://api.test/v1/users", "application/problem+json", false, "response-body.json"},
        {"http://api.test/", "text/html", false, "response-body.html"},
        {"http://api.test/feed", "TEXT/PLAIN", false, "response-body.txt"},
        {"http://api.test/upload", "", true, "request-body.bin"},
        {"http://api.test/upload", "application/x-protobuf", true, "request-body.bin"},
        {"http://api.test/a%20b.png", "image/png", false, "response-body.png"},  // not a plain name
        {"http://api.test/..", "", false, "response-body.bin"},
        {"http://api.test/.hidden", "", false, "response-body.bin"},
        {"not a url", "image/jpeg", false, "response-body.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(suggestedBodyFileName(c.url, c.contentType, c.request), c.name);
    }
}

}  // namespace
}  // namespace morvalen::app
