// What the first bytes inside a CONNECT tunnel say about it, and the hop-by-hop field rule.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>

#include "proxy/HopByHop.h"
#include "proxy/TunnelStart.h"

namespace morvalen::test {
namespace {

// The first flight of a real TLS client, optionally naming a server.
std::string clientHello(const char* serverName) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                                    &SSL_CTX_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out);  // the SSL owns both from here
    if (serverName != nullptr) SSL_set_tlsext_host_name(ssl.get(), serverName);
    SSL_connect(ssl.get());  // writes the ClientHello, then wants to read
    char* data = nullptr;
    const long length = BIO_get_mem_data(out, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

TEST(TunnelStart, FirstBytesDecideTlsOrPlainHttpAndNameTheServer) {
    const std::string named = clientHello("Api.Example.COM");
    const std::string unnamed = clientHello(nullptr);
    struct Case {
        const char* name;
        std::string bytes;
        TunnelProtocol protocol;
        std::optional<std::string> serverName;
    };
    const std::vector<Case> cases = {
        {"Nothing yet", "", TunnelProtocol::undecided, std::nullopt},
        {"PlainRequest", "GET / HTTP/1.1\r\n", TunnelProtocol::plainHttp, std::nullopt},
        {"OneByteOfPlain", "P", TunnelProtocol::plainHttp, std::nullopt},
        {"RecordHeaderOnly", named.substr(0, 5), TunnelProtocol::undecided, std::nullopt},
        {"HalfAHello", named.substr(0, named.size() / 2), TunnelProtocol::undecided, std::nullopt},
        {"HelloWithName", named, TunnelProtocol::tls, "api.example.com"},
        {"HelloWithNameAndMore", named + "\x14\x03\x03", TunnelProtocol::tls, "api.example.com"},
        {"HelloWithoutName", unnamed, TunnelProtocol::tls, std::nullopt},
        {"OversizedRecord", std::string("\x16\x03\x01\x7f\xff", 5), TunnelProtocol::tls, std::nullopt},
        {"GarbageRecord", std::string("\x16\x03\x01\x00\x03xyz", 8), TunnelProtocol::tls, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const TunnelStart start = classifyTunnelStart(testCase.bytes);
        EXPECT_EQ(start.protocol, testCase.protocol);
        EXPECT_EQ(start.serverName, testCase.serverName);
    }
}

TEST(HopByHop, ConnectionScopedFieldsAreRemovedAndUpgradesKept) {
    const http::HttpHeaders fields = {
        {"Host", "a"},          {"Connection", "keep-alive, X-Hop"}, {"X-Hop", "1"},
        {"Keep-Alive", "5"},    {"Proxy-Connection", "keep-alive"},  {"Proxy-Authorization", "Basic x"},
        {"TE", "trailers"},     {"Trailer", "X-T"},                  {"Upgrade", "websocket"},
        {"Accept", "*/*"},      {"connection", "x-other"},           {"X-Other", "2"},
        {"Set-Cookie", "a=1"},  {"Set-Cookie", "b=2"}};
    http::HttpHeaders plain = fields;
    removeHopByHopFields(plain);
    EXPECT_EQ(plain, (http::HttpHeaders{{"Host", "a"}, {"Accept", "*/*"}, {"Set-Cookie", "a=1"},
                                        {"Set-Cookie", "b=2"}}));

    http::HttpHeaders upgrade = fields;
    removeHopByHopFields(upgrade, true);
    EXPECT_EQ(upgrade, (http::HttpHeaders{{"Host", "a"}, {"Upgrade", "websocket"}, {"Accept", "*/*"},
                                          {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"},
                                          {"Connection", "upgrade"}}));

    http::HttpRequestHead head;
    head.headers = {{"Upgrade", "websocket"}, {"Connection", "keep-alive, Upgrade"}};
    EXPECT_TRUE(requestsUpgrade(head));
    head.headers = {{"Upgrade", "websocket"}, {"Connection", "keep-alive"}};
    EXPECT_FALSE(requestsUpgrade(head));
}

}  // namespace
}  // namespace morvalen::test
