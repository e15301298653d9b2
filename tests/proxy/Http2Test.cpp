// HTTP/2 inside intercepted tunnels, through the real proxy: curl and gRPC clients, HTTP/2 and
// HTTP/1.1 origins, TLS and plain tunnels. The clients and HTTP/2 origins are Python's (h2,
// grpcio); each case runs in one script.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "proxy/CaptureHooks.h"
#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

const std::string kScript = std::string(MORVALEN_SOURCE_DIR) + "/tests/support/http2_session.py";

// Breakpoints that edit what they pause, and a security check that blocks one path.
class EditingHooks : public CaptureHooks {
public:
    bool securityFiltersEnabled() const override { return true; }
    void checkRequest(const std::string& url, const std::string&, const http::HttpHeaders&,
                      const std::string&, const Uuid& transactionId,
                      const std::shared_ptr<const ClientProcess>&,
                      SecurityCompletion completion) override {
        SecurityCheckResult result;
        if (url.find("/blocked") != std::string::npos) {
            SecurityAlert alert;
            alert.severity = AlertSeverity::critical;
            alert.message = "Listed host";
            alert.transactionId = transactionId;
            result.shouldBlock = true;
            result.alerts.push_back(alert);
        }
        completion(std::move(result));
    }
    bool breakpointsEnabled() const override { return true; }
    bool breakOnRequests() const override { return true; }
    bool breakOnResponses() const override { return true; }
    void interceptRequest(const std::string&, const std::string& url, const http::HttpHeaders&,
                          const std::string&, InterceptCallback callback) override {
        ModifiedRequest answer;
        if (url.find("/edit") != std::string::npos) answer.body = "edited request";
        callback(answer);
    }
    void interceptResponse(const std::string&, const std::string& url, int, const http::HttpHeaders&,
                           const std::string&, InterceptCallback callback) override {
        ModifiedRequest answer;
        if (url.find("/edit") != std::string::npos) answer.body = "edited response";
        callback(answer);
    }
};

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

// Streams go through the same stages as HTTP/1.1 requests: a breakpoint's edits of the request
// and the response reach the origin and the client, and a blocked request reaches nobody.
TEST_F(Http2, BreakpointEditsAndSecurityBlocksApplyToStreams) {
    RunningProxy proxy(std::make_shared<EditingHooks>(), leafProvider());
    const ProcessResult result = session(proxy, {"curl-each", "/edit=original", "/blocked", "/plain"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto run = nlohmann::json::parse(result.out);
    const auto& results = run["results"];
    ASSERT_EQ(results.size(), 3U);
    EXPECT_EQ(results[0]["out"], "edited response\n200 2") << results[0];
    EXPECT_NE(results[1]["out"].get<std::string>().find("\n403 2"), std::string::npos) << results[1];
    EXPECT_EQ(results[2]["out"], "GET /plain \n200 2") << results[2];
    // The origin saw the edited request and never the blocked one.
    ASSERT_EQ(run["seen"].size(), 2U) << run["seen"];
    EXPECT_EQ(run["seen"][0][":path"], "/edit");
    EXPECT_EQ(run["seen"][0]["content-length"], "14");

    ASSERT_TRUE(proxy.transactions().waitFor(2));
    const auto all = proxy.transactions().all();
    const Transaction* edited = recorded(all, "/edit");
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->requestBody(), "edited request");
    EXPECT_EQ(edited->responseBody(), "edited response");
    EXPECT_EQ(edited->httpVersion(), "HTTP/2");
    // As over HTTP/1.1, a blocked request is told by its alert, not listed as an exchange.
    EXPECT_EQ(recorded(all, "/blocked"), nullptr);
}

// Streams ended early by either side end only themselves, each recorded with what ended it: an
// origin's reset before or after its answer began, a client's cancel (passed on to the origin), an
// origin's GOAWAY before it took a stream (the stream goes again on a new connection), and a
// client hanging up with a stream open (its origin stream is reset too).
TEST_F(Http2, ResetsAndGoawaysEndTheirStreamsAndAreRecorded) {
    RunningProxy proxy(nullptr, leafProvider());
    const ProcessResult result = session(proxy, {"resets"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto run = nlohmann::json::parse(result.out);
    const auto& streams = run["streams"];
    EXPECT_EQ(streams["/reset"]["status"], 502) << streams.dump();
    EXPECT_EQ(streams["/half"]["end"], "reset") << streams.dump();
    EXPECT_EQ(streams["/half"]["body"], "partial");
    EXPECT_EQ(streams["/goaway"]["status"], 200) << streams.dump();
    EXPECT_EQ(streams["/goaway"]["body"], "taken");
    EXPECT_EQ(run["originConnections"], 2);
    EXPECT_EQ(run["originSawReset"], nlohmann::json({"/cancel", "/hang"}));

    ASSERT_TRUE(proxy.transactions().waitFor(5));
    const auto all = proxy.transactions().all();
    const std::vector<std::pair<std::string, std::string>> errors = {
        {"/reset", "the origin reset the stream (INTERNAL_ERROR)"},
        {"/half", "the origin reset the stream (INTERNAL_ERROR)"},
        {"/cancel", "client reset the stream (CANCEL)"},
        {"/goaway", ""},
        {"/hang", "client closed"},
    };
    for (const auto& [path, error] : errors) {
        const Transaction* record = recorded(all, path);
        ASSERT_NE(record, nullptr) << path;
        EXPECT_EQ(record->error(), error) << path;
        EXPECT_EQ(record->httpVersion(), "HTTP/2") << path;
    }
}

}  // namespace
}  // namespace morvalen::test
