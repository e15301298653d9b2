#include <gtest/gtest.h>

#include "platform/AsciiCase.h"
#include "platform/http/HttpTypes.h"

using namespace morvalen::http;

TEST(HttpHeaders, AddKeepsOrderAndSpelling) {
    HttpHeaders headers;
    EXPECT_TRUE(headers.empty());
    headers.add("Content-Type", "text/plain");
    headers.add("x-ONE", "1");
    headers.add("X-One", "2");
    EXPECT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.fields()[1], (HttpHeader{"x-ONE", "1"}));
    EXPECT_EQ(headers.fields()[2], (HttpHeader{"X-One", "2"}));
}

TEST(HttpHeaders, FirstAndContainsIgnoreCase) {
    const HttpHeaders headers{{"Host", "a"}, {"x-dup", "first"}, {"X-Dup", "second"}, {"Empty", ""}};
    EXPECT_EQ(headers.first("host"), "a");
    EXPECT_EQ(headers.first("X-DUP"), "first");
    EXPECT_EQ(headers.first("empty"), "");
    EXPECT_TRUE(headers.contains("EMPTY"));
    EXPECT_FALSE(headers.first("Missing").has_value());
    EXPECT_FALSE(headers.contains("Hos"));
}

TEST(HttpHeaders, RemoveDropsEveryMatch) {
    HttpHeaders headers{{"A", "1"}, {"b", "2"}, {"a", "3"}, {"C", "4"}};
    headers.remove("A");
    EXPECT_EQ(headers, (HttpHeaders{{"b", "2"}, {"C", "4"}}));
    headers.remove("zzz");
    EXPECT_EQ(headers.size(), 2u);
}

TEST(HttpHeaders, ReplaceOrAddAppendsOneField) {
    HttpHeaders headers{{"Via", "1.1 a"}, {"Host", "h"}, {"via", "1.1 b"}};
    headers.replaceOrAdd("Via", "1.1 proxy");
    EXPECT_EQ(headers, (HttpHeaders{{"Host", "h"}, {"Via", "1.1 proxy"}}));
    headers.replaceOrAdd("New", "n");
    EXPECT_EQ(headers.fields().back(), (HttpHeader{"New", "n"}));
}

TEST(HttpHeaders, ContainsToken) {
    const HttpHeaders headers{{"Connection", "keep-alive, Upgrade"},
                              {"connection", " close "},
                              {"Transfer-Encoding", "gzip;q=1 , chunked"},
                              {"X", "a,,b"}};
    EXPECT_TRUE(headers.containsToken("connection", "upgrade"));
    EXPECT_TRUE(headers.containsToken("Connection", "KEEP-ALIVE"));
    EXPECT_TRUE(headers.containsToken("Connection", "close"));  // in the second field
    EXPECT_FALSE(headers.containsToken("Connection", "keep"));
    EXPECT_TRUE(headers.containsToken("Transfer-Encoding", "gzip"));  // parameters ignored
    EXPECT_TRUE(headers.containsToken("Transfer-Encoding", "chunked"));
    EXPECT_TRUE(headers.containsToken("X", "b"));
    EXPECT_FALSE(headers.containsToken("Upgrade", "websocket"));
}

TEST(HttpTypes, EqualsIgnoringCaseAndToLower) {
    EXPECT_TRUE(morvalen::equalsIgnoringAsciiCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(morvalen::equalsIgnoringAsciiCase("Content-Length", "Content-Lengt"));
    EXPECT_TRUE(morvalen::equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(morvalen::equalsIgnoringAsciiCase("\xc3\xa9", "\xc3\x89"));  // ASCII only
    EXPECT_EQ(morvalen::asciiLowercased("MiXeD-123_\xc3\x89"), "mixed-123_\xc3\x89");
}

TEST(HttpTypes, StandardReasonPhrases) {
    EXPECT_EQ(standardReasonPhrase(100), "Continue");
    EXPECT_EQ(standardReasonPhrase(101), "Switching Protocols");
    EXPECT_EQ(standardReasonPhrase(103), "Early Hints");
    EXPECT_EQ(standardReasonPhrase(200), "OK");
    EXPECT_EQ(standardReasonPhrase(204), "No Content");
    EXPECT_EQ(standardReasonPhrase(206), "Partial Content");
    EXPECT_EQ(standardReasonPhrase(301), "Moved Permanently");
    EXPECT_EQ(standardReasonPhrase(304), "Not Modified");
    EXPECT_EQ(standardReasonPhrase(308), "Permanent Redirect");
    EXPECT_EQ(standardReasonPhrase(400), "Bad Request");
    EXPECT_EQ(standardReasonPhrase(403), "Forbidden");
    EXPECT_EQ(standardReasonPhrase(404), "Not Found");
    EXPECT_EQ(standardReasonPhrase(407), "Proxy Authentication Required");
    EXPECT_EQ(standardReasonPhrase(413), "Content Too Large");
    EXPECT_EQ(standardReasonPhrase(421), "Misdirected Request");
    EXPECT_EQ(standardReasonPhrase(422), "Unprocessable Content");
    EXPECT_EQ(standardReasonPhrase(431), "Request Header Fields Too Large");
    EXPECT_EQ(standardReasonPhrase(500), "Internal Server Error");
    EXPECT_EQ(standardReasonPhrase(502), "Bad Gateway");
    EXPECT_EQ(standardReasonPhrase(504), "Gateway Timeout");
    EXPECT_EQ(standardReasonPhrase(505), "HTTP Version Not Supported");
    EXPECT_EQ(standardReasonPhrase(299), "");
    EXPECT_EQ(standardReasonPhrase(306), "");  // (Unused)
    EXPECT_EQ(standardReasonPhrase(418), "");  // (Unused) in RFC 9110
    EXPECT_EQ(standardReasonPhrase(0), "");
    EXPECT_EQ(standardReasonPhrase(-1), "");
    EXPECT_EQ(standardReasonPhrase(1000), "");
}
