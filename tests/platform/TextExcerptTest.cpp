#include <gtest/gtest.h>

#include <string>

#include "platform/TextExcerpt.h"
#include "platform/Utf8Text.h"

namespace morvalen {
namespace {

const std::string ellipsis = "\xE2\x80\xA6";
const std::string replacement = "\xEF\xBF\xBD";

TEST(TextExcerptTest, TextThatFitsIsKeptWholeAndMadePrintable) {
    EXPECT_EQ(excerptAround("key=AKIA", 4, 8, 64), "key=AKIA");
    EXPECT_EQ(printableText("a\tb\r\nc"), "a\tb\r\nc") << "tab and line breaks stay";
    EXPECT_EQ(printableText(std::string("S\0@\x7F\xFF!", 6)),
              "S" + replacement + "@" + replacement + replacement + "!");
}

TEST(TextExcerptTest, ALongTextGivesTheSpanWithEvenContextAndMarksWhereItGoesOn) {
    const std::string before(10000, 'b');
    const std::string after(10000, 'a');
    const std::string text = before + "SECRET" + after;
    const std::string excerpt = excerptAround(text, before.size(), before.size() + 6, 100);
    EXPECT_LE(excerpt.size(), 100u);
    ASSERT_TRUE(excerpt.starts_with(ellipsis));
    ASSERT_TRUE(excerpt.ends_with(ellipsis));
    const std::string inner = excerpt.substr(ellipsis.size(), excerpt.size() - 2 * ellipsis.size());
    const auto at = inner.find("SECRET");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(inner.size() - at - 6, at) << "as much before as after";

    // A side with little text gives its share to the other; no mark where the text ends.
    const std::string nearStart = excerptAround(text.substr(9990), 10, 16, 100);
    EXPECT_TRUE(nearStart.starts_with("bbbbbbbbbbSECRET")) << nearStart;
    EXPECT_TRUE(nearStart.ends_with(ellipsis));
    EXPECT_LE(nearStart.size(), 100u);

    // A span longer than the limit gives its start.
    const std::string span = excerptAround(text, 0, text.size(), 100);
    EXPECT_EQ(span, std::string(94, 'b') + ellipsis);
    EXPECT_EQ(excerptOfStart(text, 100), span);
}

TEST(TextExcerptTest, BinaryBytesAndCutCharactersNeverLeaveInvalidText) {
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes += static_cast<char>((i * 7919) % 256);
    const std::string secret = "AKIAQYLPMN3K7RZT4WBD";
    bytes.insert(20000, secret);
    const std::string excerpt = excerptAround(bytes, 20000, 20000 + secret.size(), 4096);
    EXPECT_LE(excerpt.size(), 4096u);
    EXPECT_TRUE(isValidUtf8(excerpt));
    EXPECT_NE(excerpt.find(secret), std::string::npos);

    // Three-byte characters cut at any limit stay whole.
    std::string euros(300, 'x');
    for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
    for (std::size_t limit = 10; limit < 40; ++limit) {
        const std::string cut = excerptAround(euros, 300, 303, limit);
        EXPECT_LE(cut.size(), limit);
        EXPECT_TRUE(isValidUtf8(cut)) << limit;
    }
}

}  // namespace
}  // namespace morvalen
