#include <gtest/gtest.h>

#include "platform/Url.h"

namespace morvalen {
namespace {

struct ParsedCase {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    const char* query;
    const char* fragment;
};

TEST(UrlTest, ParsesAbsoluteAndOriginForms) {
    const ParsedCase cases[] = {
        {"http://example.com", "http", "example.com", std::nullopt, "", "", ""},
        {"HTTPS://Example.COM/A/B?X=1#Frag", "https", "example.com", std::nullopt, "/A/B", "X=1",
         "Frag"},
        {"http://example.com:8080/path", "http", "example.com", 8080, "/path", "", ""},
        {"http://example.com:/path", "http", "example.com", std::nullopt, "/path", "", ""},
        {"http://h:65535", "http", "h", 65535, "", "", ""},
        {"http://h:1", "http", "h", 1, "", "", ""},
        {"http://user:secret@host.test/x", "http", "host.test", std::nullopt, "/x", "", ""},
        {"http://a@b@host.test/", "http", "host.test", std::nullopt, "/", "", ""},
        {"http://192.168.0.1:3000/", "http", "192.168.0.1", 3000, "/", "", ""},
        {"http://[::1]:8443/v", "http", "::1", 8443, "/v", "", ""},
        {"http://[2001:DB8::A]/", "http", "2001:db8::a", std::nullopt, "/", "", ""},
        {"ws+unix://sock_host~1/", "ws+unix", "sock_host~1", std::nullopt, "/", "", ""},
        {"http://h?q=1", "http", "h", std::nullopt, "", "q=1", ""},
        {"http://h#top", "http", "h", std::nullopt, "", "", "top"},
        {"http://h/a%20b?x=%2F&y=?z#f#g", "http", "h", std::nullopt, "/a%20b", "x=%2F&y=?z",
         "f#g"},
        {"/", "", "", std::nullopt, "/", "", ""},
        {"/api/v1?id=7#x", "", "", std::nullopt, "/api/v1", "id=7", "x"},
        {"//double", "", "", std::nullopt, "//double", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
        EXPECT_EQ(url->hasHost(), *c.host != '\0');
    }
}

TEST(UrlTest, RejectsMalformedText) {
    const char* const cases[] = {
        "",
        "http://",
        "http:///path",
        "http://user@/path",
        "http://:80/",
        "http://exa mple.com/",
        "http://example.com/a b",
        "http://example.com/\t",
        "http://example.com/\x7f",
        "http://example.com/\r\n",
        "http://example.com:0/",
        "http://example.com:65536/",
        "http://example.com:99999999999999999999/",
        "http://example.com:80a/",
        "http://example.com:-1/",
        "http://example.com:+80/",
        "http://exa!mple.com/",
        "http://exa%41mple.com/",
        "http://host,evil/",
        "http://[::1/",
        "http://[not-ipv6]/",
        "http://[::1]x/",
        "http://[::1]:0/",
        "example.com/path",
        "example.com:443",
        "*",
        "1http://h/",
        "ht_tp://h/",
        "://h/",
        "http:/h/",
    };
    for (const auto* text : cases) {
        EXPECT_FALSE(Url::parse(text).has_value()) << '"' << text << '"';
    }
}

TEST(UrlTest, RequestTargetIsPathAndQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h", "/"},
        {"http://h?q=1", "/?q=1"},
        {"http://h/a/b?x=1&y=2#frag", "/a/b?x=1&y=2"},
        {"/p?", "/p"},
        {"/p%2Fq", "/p%2Fq"},
    };
    for (const auto& [text, target] : cases) {
        const auto url = Url::parse(text);
        ASSERT_TRUE(url.has_value()) << text;
        EXPECT_EQ(url->requestTarget(), target) << text;
    }
}

}  // namespace
}  // namespace morvalen
