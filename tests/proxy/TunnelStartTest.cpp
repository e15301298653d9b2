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

TEST(TunnelStart, FirstBytesDecideTlsPlainHttpOrARelayAndNameTheServer) {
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
        {"BareLineFeed", "GET /x HTTP/1.0\nHost: a\n", TunnelProtocol::plainHttp, std::nullopt},
        // Not a valid target: the decoder answers it with 400, as on the listener.
        {"MalformedTarget", "GET /a b HTTP/1.1\r\n", TunnelProtocol::plainHttp, std::nullopt},
        // HTTP/2 with prior knowledge, as plaintext gRPC speaks it inside CONNECT.
        {"Http2Preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", TunnelProtocol::plainHttp2, std::nullopt},
        {"Http2PrefaceNotEndedYet", "PRI * HTTP/2.0\r\n", TunnelProtocol::undecided, std::nullopt},
        {"OneByteOfPlain", "P", TunnelProtocol::undecided, std::nullopt},
        {"LineNotEndedYet", "POST /upload?x=1 HTT", TunnelProtocol::undecided, std::nullopt},
        {"SshBanner", "SSH-2.0-OpenSSH_9.6p1 Debian-3ubuntu13.5 extra\r\n", TunnelProtocol::opaque, std::nullopt},
        {"RedisInline", "SET key value\r\n", TunnelProtocol::opaque, std::nullopt},
        {"RedisArray", "*1\r\n$4\r\nPING\r\n", TunnelProtocol::opaque, std::nullopt},
        {"WordWithoutSpace", "PING\r\n", TunnelProtocol::opaque, std::nullopt},
        {"OverlongMethod", std::string(40, 'A'), TunnelProtocol::opaque, std::nullopt},
        {"BinaryStart", std::string("\x00\x00\x00\x08\x04\xd2", 6), TunnelProtocol::opaque, std::nullopt},
        {"HandshakeByteAlone", "\x16", TunnelProtocol::undecided, std::nullopt},
        {"HandshakeByteWithoutTls", std::string("\x16\x00\x01", 3), TunnelProtocol::opaque, std::nullopt},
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

TEST(TunnelStart, ATargetThatAnswersLikeAnHttpServerDoesNotSpeakFirst) {
    const std::vector<std::pair<std::string, TargetGreeting>> cases = {
        {"", TargetGreeting::undecided},
        {"HTT", TargetGreeting::undecided},
        {"HTTP/1.1 408 Request Timeout\r\n", TargetGreeting::idleHttpAnswer},
        {"SSH-2.0-test\r\n", TargetGreeting::speaksFirst},
        {"H", TargetGreeting::undecided},
        {"HELO", TargetGreeting::speaksFirst},
        {std::string("\x00", 1), TargetGreeting::speaksFirst},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(classifyTargetGreeting(bytes), expected);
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
