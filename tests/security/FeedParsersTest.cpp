#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "security/FeedParsers.h"

namespace morvalen {
namespace {

using Lines = std::vector<std::string_view>;
using Fields = std::vector<std::string>;

TEST(FeedParsersTest, SplitsAtEveryNewlineCharacter) {
    struct Case {
        std::string_view text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {""}},
        {"a\nb\n", {"a", "b", ""}},
        {"a\r\nb", {"a", "", "b"}},  // CR and LF each end a line
        {"a\rb\vc\fd", {"a", "b", "c", "d"}},
        {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
        // Other characters sharing those lead bytes stay inside the line.
        {"caf\xC3\xA9 \xE2\x80\x94 x", {"caf\xC3\xA9 \xE2\x80\x94 x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitFeedLines(c.text), c.lines) << c.text;
    }
}

TEST(FeedParsersTest, CSVLineRule) {
    struct Case {
        std::string_view line;
        Fields fields;
    };
    const Case cases[] = {
        {"", {}},
        {"\"\"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {"a,b,", {"a", "b", ""}},
        {",", {"", ""}},
        {"\"x,y\",z", {"x,y", "z"}},
        {"\"say \"\"hi\"\"\"", {"say hi"}},  // a doubled quote vanishes
        {"a\"b,c\"d,e", {"ab,cd", "e"}},     // quotes toggle anywhere in a field
        {"\"open,never closed", {"open,never closed"}},
        {" a , b ", {" a ", " b "}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseCSVLine(c.line), c.fields) << c.line;
    }
}

TEST(FeedParsersTest, URLhausTakesTheThirdFieldOfDataLines) {
    const std::string text =
        "################################################################\r\n"
        "# abuse.ch URLhaus Database Dump (CSV - recent URLs only)       #\r\n"
        "# id,dateadded,url,url_status,last_online,threat,tags,urlhaus_link,reporter\r\n"
        "id,dateadded,url\r\n"
        "\"3001\",\"2024-05-01 10:00:00\",\"http://198.51.100.7:8080/bins/x.sh\",\"online\"\r\n"
        "\"3002\",\"2024-05-01 10:01:00\",\"https://evil.example/a,b?c=1,2\",\"online\"\r\n"
        "\"3003\",\"2024-05-01 10:02:00\"\r\n"
        "\"3004\",\"2024-05-01 10:03:00\",\"ftp://files.example/x\",\"online\"\r\n"
        "\"3005\",\"2024-05-01 10:04:00\",\"\",\"online\"\r\n"
        "3006,2024-05-01,http://plain.example/p\n";
    EXPECT_EQ(parseURLhaus(text), (Fields{"http://198.51.100.7:8080/bins/x.sh",
                                          "https://evil.example/a,b?c=1,2",
                                          "http://plain.example/p"}));
}

TEST(FeedParsersTest, PhishTankSkipsItsHeaderAndTakesTheSecondField) {
    const std::string header =
        "phish_id,url,phish_detail_url,submission_time,verified,verification_time,online,target";
    EXPECT_TRUE(parsePhishTank(header).empty());
    EXPECT_TRUE(parsePhishTank(header + "\n").empty());
    EXPECT_TRUE(parsePhishTank("").empty());

    const std::string text =
        header + "\r\n" +
        "8123,https://login.bank.example/verify,http://www.phishtank.com/phish_detail.php?"
        "phish_id=8123,2024-05-01T10:00:00+00:00,yes,2024-05-01T10:05:00+00:00,yes,Other\r\n"
        "8124,\"http://a.example/x,y\",detail,t,yes,t,yes,Other\r\n"
        "8125\r\n"
        "8126,not-a-url,detail\r\n";
    EXPECT_EQ(parsePhishTank(text),
              (Fields{"https://login.bank.example/verify", "http://a.example/x,y"}));

    // Whatever the first line holds, it is the header.
    EXPECT_TRUE(parsePhishTank("1,http://first.example/\n").empty());
}

TEST(FeedParsersTest, OpenPhishTakesTrimmedLines) {
    const std::string text =
        "https://one.example/login\n"
        "  \thttp://two.example/a b\t \r\n"
        "\n"
        "HTTP://three.example/\n"  // the scheme test is case-sensitive
        "www.four.example/\n"
        "https://five.example/";
    EXPECT_EQ(parseOpenPhish(text), (Fields{"https://one.example/login", "http://two.example/a b",
                                            "https://five.example/"}));
}

}  // namespace
}  // namespace morvalen
