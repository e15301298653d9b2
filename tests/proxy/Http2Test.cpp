// HTTP/2 inside intercepted tunnels, through the real proxy: curl and gRPC clients, HTTP/2 and
// HTTP/1.1 origins, TLS and plain tunnels. The clients and HTTP/2 origins are Python's (h2,
// grpcio); each case runs in one script.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

const std::string kScript = std::string(MORVALEN_SOURCE_DIR) + "/tests/support/http2_session.py";

class Http2 : public InterceptionTest {
protected:
    static ProcessResult session(const RunningProxy& proxy, std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"/usr/bin/python3", kScript, arguments.front(),
                                         std::to_string(proxy.port())};
        argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
        return runProcess(argv);
    }

    static const Transaction* recorded(const std::vector<Transaction>& all, const std::string& path) {
        const auto found = std::find_if(all.begin(), all.end(),
                                        [&](const Transaction& t) { return t.path() == path; });
        return found == all.end() ? nullptr : &*found;
    }
};

// Both kinds of tunnel: TLS (the origin agrees to h2 by ALPN, curl is offered it too) and plain
// (curl sends the HTTP/2 preface inside CONNECT, the origin is spoken to the same way).
TEST_F(Http2, CurlSpeaksHttp2WithAnHttp2OriginAndEachStreamIsRecorded) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RunningProxy proxy(nullptr, leafProvider());
        const ProcessResult result =
            tls ? session(proxy, {"curl", originLeaf.first, originLeaf.second,
                                  proxyAuthority->certificateFile()})
                : session(proxy, {"curl-plain"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto run = nlohmann::json::parse(result.out);
        ASSERT_EQ(run["exit"], 0) << run["err"];
        const std::string out = run["out"];
        EXPECT_NE(out.find("GET /first?q=1 \n2\n"), std::string::npos) << out;
        EXPECT_NE(out.find("POST /second posted\n2\n"), std::string::npos) << out;
        // The origin was spoken to over HTTP/2 with what the client asked for.
        ASSERT_EQ(run["seen"].size(), 2U);
        EXPECT_EQ(run["seen"][1][":authority"], "localhost:" + std::to_string(run["port"].get<int>()));

        ASSERT_TRUE(proxy.transactions().waitFor(2));
        const auto all = proxy.transactions().all();
        const Transaction* post = recorded(all, "/second");
        ASSERT_NE(post, nullptr);
        EXPECT_EQ(post->httpVersion(), "HTTP/2");
        EXPECT_EQ(post->method(), "POST");
        EXPECT_EQ(post->statusCode(), 200);
        EXPECT_EQ(post->requestBody(), "posted");
        EXPECT_EQ(post->responseBody(), "POST /second posted");
        EXPECT_EQ(post->url(), std::string(tls ? "https" : "http") + "://localhost:" +
                                   std::to_string(run["port"].get<int>()) + "/second");
        EXPECT_EQ(post->responseTrailers().first("x-checksum"), "done");
    }
}

// A client offering only h2 (as gRPC clients do) to an origin that speaks HTTP/1.1: the proxy
// translates each stream; a client offering both gets HTTP/1.1 from such an origin.
TEST_F(Http2, StreamsReachAnHttp11OriginAndClientsOfferingBothGetHttp11) {
    TestOrigin origin([](const OriginRequest& request) {
        return TestOrigin::text(200, request.requestLine + "|" + request.header("Cookie") + "|" + request.body);
    }, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const ProcessResult result =
        session(proxy, {"h2-only", proxyAuthority->certificateFile(), "localhost",
                        std::to_string(origin.port()), "/a", "/b"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<nlohmann::json> streams;
    std::size_t at = 0;
    while (at < result.out.size()) {
        const std::size_t end = result.out.find('\n', at);
        streams.push_back(nlohmann::json::parse(result.out.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(streams.size(), 3U) << result.out;
    for (const auto& stream : streams) {
        EXPECT_EQ(stream["status"], 200) << stream.dump();
        const std::string expected = stream["method"] == "POST" ? "POST /a HTTP/1.1|a=1; b=2|posted-body"
                                                                : "GET " + stream["path"].get<std::string>() + " HTTP/1.1||";
        EXPECT_EQ(stream["body"], expected);
    }
    ASSERT_TRUE(proxy.transactions().waitFor(3));
    for (const Transaction& t : proxy.transactions().all()) EXPECT_EQ(t.httpVersion(), "HTTP/2");

    const auto both = runCurl(throughProxy(proxy, {"--http2", "-w", "%{http_version}", "-o", "/dev/null",
                                                   origin.url("/c")}));
    ASSERT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(both.out, "1.1");
    ASSERT_TRUE(proxy.transactions().waitFor(4));
    EXPECT_EQ(recorded(proxy.transactions().all(), "/c")->httpVersion(), "");
}

// gRPC through the proxy over TLS (https_proxy, the proxy's root trusted) and plain (http_proxy):
// unary, server-streaming and failing calls, each recorded with its path and grpc-status.
TEST_F(Http2, GrpcCallsSucceedAndAreRecordedWithTheirStatus) {
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        RunningProxy proxy(nullptr, leafProvider());
        const ProcessResult result =
            tls ? session(proxy, {"grpc", originLeaf.first, originLeaf.second,
                                  proxyAuthority->certificateFile()})
                : session(proxy, {"grpc-plain"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto run = nlohmann::json::parse(result.out);
        EXPECT_EQ(run["unary"], "echo:hello");
        EXPECT_EQ(run["stream"], nlohmann::json({"part-0:s", "part-1:s", "part-2:s"}));
        EXPECT_EQ(run["fail"], "NOT_FOUND:no such thing");

        ASSERT_TRUE(proxy.transactions().waitFor(3));
        const auto all = proxy.transactions().all();
        const Transaction* unary = recorded(all, "/test.Echo/Unary");
        ASSERT_NE(unary, nullptr);
        EXPECT_EQ(unary->httpVersion(), "HTTP/2");
        EXPECT_EQ(unary->protocolType(), ProtocolType::grpc);
        EXPECT_EQ(unary->responseTrailers().first("grpc-status"), "0");
        EXPECT_NE(unary->responseBody().find("echo:hello"), std::string::npos);
        const Transaction* stream = recorded(all, "/test.Echo/Stream");
        ASSERT_NE(stream, nullptr);
        EXPECT_NE(stream->responseBody().find("part-2:s"), std::string::npos);
        const Transaction* fail = recorded(all, "/test.Echo/Fail");
        ASSERT_NE(fail, nullptr);
        // A call failed at once carries its status in the headers ("trailers-only").
        const auto status = fail->responseTrailers().first("grpc-status")
                                ? fail->responseTrailers().first("grpc-status")
                                : fail->responseHeaders().first("grpc-status");
        EXPECT_EQ(status, "5");
    }
}

}  // namespace
}  // namespace morvalen::test
