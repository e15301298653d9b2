// The real proxy on loopback between curl (or a raw socket) and an origin the test starts.
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

std::string gzipCompress(const std::string& text, int windowBits) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

OriginReply echo(const OriginRequest& request) {
    return TestOrigin::text(200, "echo:" + request.body,
                            {{"Content-Type", "text/plain"}, {"X-Request-Line", request.requestLine}});
}

TEST(ProxyForwarding, CurlGetReachesTheOriginInOriginFormAndIsRecordedAsSent) {
    TestOrigin origin(echo);
    RunningProxy proxy;
    const auto result = runCurl({"-x", proxy.proxyUrl(), "-H", "X-Test: one",
                                 origin.url("/api/items?page=2")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "echo:");

    ASSERT_TRUE(origin.waitForRequests(1));
    EXPECT_EQ(origin.requests()[0].requestLine, "GET /api/items?page=2 HTTP/1.1");
    EXPECT_EQ(origin.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(origin.port()));

    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const Transaction t = proxy.transactions().all()[0];
    EXPECT_EQ(t.method(), "GET");
    EXPECT_EQ(t.url(), origin.url("/api/items?page=2"));
    EXPECT_EQ(t.host(), "127.0.0.1");
    EXPECT_EQ(t.path(), "/api/items");
    EXPECT_EQ(t.statusCode(), 200);
    EXPECT_EQ(t.requestHeaders().first("X-Test").value_or(""), "one");
    EXPECT_EQ(t.responseHeaders().first("Content-Type").value_or(""), "text/plain");
    EXPECT_EQ(t.responseBody(), "echo:");
    EXPECT_EQ(t.protocolType(), ProtocolType::rest);
    EXPECT_GE(t.duration(), 0.0);
}

TEST(ProxyForwarding, InvalidUtf8BodyIsForwardedAndRecordedUnchanged) {
    TestOrigin origin(echo);
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("POST " + origin.url("/upload") +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na\xFF" "b");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    ASSERT_TRUE(origin.waitForRequests(1));
    const OriginRequest received = origin.requests()[0];
    EXPECT_EQ(received.body, "a\xFF" "b");
    EXPECT_EQ(received.header("Content-Length"), "3");
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].requestBody(), "a\xFF" "b");
}

TEST(ProxyForwarding, ChunkedRequestBodyGoesOutWithALengthOnly) {
    TestOrigin origin(echo);
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("POST " + origin.url("/") +
                " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(bodyOf(*response), "echo:hello world");
    const OriginRequest received = origin.requests().at(0);
    EXPECT_EQ(received.header("Transfer-Encoding"), "");
    EXPECT_EQ(received.header("Content-Length"), "11");
}

struct EncodedCase {
    const char* name;
    const char* encoding;
    int windowBits;  // 31 gzip, 15 zlib, -15 raw deflate
};

class CompressedResponses : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(CompressedResponses, ClientGetsBytesUnchangedAndRecordHasText) {
    const EncodedCase& c = GetParam();
    const std::string text = "{\"message\":\"compressed hello\"}";
    const std::string compressed = gzipCompress(text, c.windowBits);
    TestOrigin origin([&](const OriginRequest&) {
        return TestOrigin::text(200, compressed, {{"Content-Encoding", c.encoding}});
    });
    RunningProxy proxy;
    const auto result = runCurl({"-x", proxy.proxyUrl(), origin.url("/data")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, compressed);
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].responseBody(), text);
}

INSTANTIATE_TEST_SUITE_P(Encodings, CompressedResponses,
                         ::testing::Values(EncodedCase{"gzip", "gzip", 31},
                                           EncodedCase{"zlib", "deflate", 15},
                                           EncodedCase{"raw", "deflate", -15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyForwarding, ChunkedResponseWithTrailersIsRelayedChunked) {
    TestOrigin origin([](const OriginRequest&) {
        return OriginReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
                           "4\r\nabcd\r\n3\r\nefg\r\n0\r\nX-Sum: 7\r\n\r\n"};
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_NE(response->find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(response->find("X-Sum: 7"), std::string::npos);
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].responseBody(), "abcdefg");
}

TEST(ProxyForwarding, CloseDelimitedResponseReachesAKeptAliveClient) {
    TestOrigin origin([](const OriginRequest&) {
        return OriginReply{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close", true};
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    for (int i = 0; i < 2; ++i) {
        client.send("GET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << "request " << i;
        EXPECT_EQ(statusOf(*response), 200);
        EXPECT_NE(response->find("until close"), std::string::npos);
    }
    ASSERT_TRUE(proxy.transactions().waitFor(2));
    EXPECT_EQ(proxy.transactions().all()[1].responseBody(), "until close");
}

TEST(ProxyForwarding, KeepAliveRequestsAreTimedSeparatelyAndHeadHasNoBody) {
    TestOrigin origin([](const OriginRequest& request) {
        return TestOrigin::text(200, request.requestLine.rfind("HEAD", 0) == 0 ? "" : "full body",
                                {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/one") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto first = client.readResponse();
    ASSERT_TRUE(first);
    EXPECT_NE(first->find("Set-Cookie: a=1\r\nSet-Cookie: b=2"), std::string::npos);

    // A HEAD response announces a length but carries no body; the next request must still parse.
    client.send("HEAD " + origin.url("/two") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto second = client.readResponse(true);
    ASSERT_TRUE(second);
    EXPECT_EQ(bodyOf(*second), "");

    client.send("GET " + origin.url("/three") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto third = client.readResponse();
    ASSERT_TRUE(third);
    EXPECT_EQ(bodyOf(*third), "full body");

    ASSERT_TRUE(proxy.transactions().waitFor(3));
    const auto all = proxy.transactions().all();
    // Repeated fields stay repeated, in wire order.
    std::vector<std::string> cookies;
    for (const auto& [name, value] : all[0].responseHeaders()) {
        if (name == "Set-Cookie") cookies.push_back(value);
    }
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
    // Each request has its own start instant, not the connection's accept time.
    EXPECT_GT(all[1].timestamp(), all[0].timestamp());
    EXPECT_GE(all[2].timestamp(), all[1].timestamp() + std::chrono::microseconds(
                                                          static_cast<long>(all[1].duration() * 1e6)));
}

TEST(ProxyForwarding, ExpectContinueIsAnsweredByTheProxyAndInterimResponsesAreSkipped) {
    TestOrigin origin([](const OriginRequest& request) {
        return OriginReply{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: " +
                           std::to_string(request.body.size()) + "\r\n\r\n" + request.body};
    });
    RunningProxy proxy;
    RawClient client(proxy.port());
    client.send("PUT " + origin.url("/put") +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = client.readResponse();
    ASSERT_TRUE(interim);
    EXPECT_EQ(statusOf(*interim), 100);
    client.send("data");
    const auto final = client.readResponse();
    ASSERT_TRUE(final);
    EXPECT_EQ(statusOf(*final), 201);
    EXPECT_EQ(bodyOf(*final), "data");
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].statusCode(), 201);
}

TEST(ProxyForwarding, RequestsAddressedToTheProxyItselfAreNotForwarded) {
    RunningProxy proxy;
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const auto result = runCurl({"-x", proxy.proxyUrl(), "-o", "/dev/null", "-w", "%{http_code}",
                                     "http://" + host + ":" + std::to_string(proxy.port()) + "/"});
        EXPECT_EQ(result.out, "200") << host << " " << result.err;
    }
    // Without a root certificate yet, the page says so and offers nothing to download.
    const auto page = runCurl({proxy.proxyUrl() + "/"});
    EXPECT_NE(page.out.find("no root certificate yet"), std::string::npos) << page.out;
    const auto missing = runCurl({"-o", "/dev/null", "-w", "%{http_code}", proxy.proxyUrl() + "/ca-cert.pem"});
    EXPECT_EQ(missing.out, "404");
    EXPECT_TRUE(proxy.transactions().all().empty());
}

TEST(ProxyForwarding, DevicesBrowsingToTheProxyCanDownloadTheRootCertificate) {
    const auto made = runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:P-256", "-nodes", "-keyout", "/dev/null",
                                  "-subj", "/CN=Setup Test Root", "-days", "1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string pem = made.out;
    ProxyServer server("127.0.0.1", 0, 1);
    server.setRootCertificateProvider([pem] { return std::optional<std::string>(pem); });
    ASSERT_FALSE(server.start());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    // Directly in origin form, as a phone's browser sends it, and through the proxy.
    const auto page = runCurl({base + "/"});
    EXPECT_NE(page.out.find("href=\"/ca-cert.pem\""), std::string::npos) << page.out;
    const auto direct = runCurl({"-D", "-", base + "/ca-cert.pem"});
    EXPECT_NE(direct.out.find("Content-Type: application/x-x509-ca-cert"), std::string::npos);
    EXPECT_TRUE(direct.out.ends_with(pem));
    const auto viaProxy = runCurl({"-x", base, base + "/ca-cert.pem"});
    EXPECT_EQ(viaProxy.out, pem);
    const auto der = runCurl({base + "/ca-cert.crt"});
    const auto parsed = runProcess({"openssl", "x509", "-inform", "DER", "-noout", "-subject"}, {}, der.out);
    EXPECT_NE(parsed.out.find("Setup Test Root"), std::string::npos) << parsed.err;
    const auto other = runCurl({"-o", "/dev/null", "-w", "%{http_code}", base + "/etc/passwd"});
    EXPECT_EQ(other.out, "404");
    server.stop();
}

}  // namespace
}  // namespace morvalen::test
