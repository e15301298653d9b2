// A URL edited at a request breakpoint to another scheme, host or port: the request goes there
// (verified TLS for https, Host from the edited URL), from a plain request and from inside an
// intercepted tunnel alike, and the record shows the URL that was really used.
#include <gtest/gtest.h>

#include "proxy/CaptureHooks.h"
#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RunningProxy.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

// Every request breakpoint is answered at once with the same edited URL.
class RetargetingBreakpoints : public CaptureHooks {
public:
    explicit RetargetingBreakpoints(std::string url) : url_(std::move(url)) {}
    bool breakpointsEnabled() const override { return true; }
    bool breakOnRequests() const override { return true; }
    void interceptRequest(const std::string&, const std::string&, const http::HttpHeaders&,
                          const std::string&, InterceptCallback callback) override {
        ModifiedRequest answer;
        answer.url = url_;
        callback(answer);
    }

private:
    std::string url_;
};

OriginReply echoTarget(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine + "|" + request.header("Host"));
}

class RetargetedBreakpoint : public InterceptionTest {};

TEST_F(RetargetedBreakpoint, AnEditedOriginIsWhereTheRequestGoesAndWhatTheRecordShows) {
    TestOrigin plainA(echoTarget);
    TestOrigin plainB(echoTarget);
    TestOrigin secureA(echoTarget, originLeaf.first, originLeaf.second);
    TestOrigin secureB(echoTarget, originLeaf.first, originLeaf.second);
    const std::string b = std::to_string(plainB.port());
    const std::string sb = std::to_string(secureB.port());
    struct Case {
        const char* name;
        std::string clientUrl;  // the client's request: plain through the proxy, https tunnelled
        std::string editedUrl;
        const TestOrigin* expectedOrigin;
        std::string expectedLine;  // request line and Host the expected origin received
    };
    const std::vector<Case> cases = {
        {"PlainToOtherPort", plainA.url("/original"), "http://localhost:" + b + "/edited?x=1",
         &plainB, "GET /edited?x=1 HTTP/1.1|localhost:" + b},
        {"PlainToHttps", plainA.url("/original"), "https://localhost:" + sb + "/secure",
         &secureB, "GET /secure HTTP/1.1|localhost:" + sb},
        {"TunnelToOtherHttpsOrigin", secureA.url("/original"), "https://localhost:" + sb + "/moved",
         &secureB, "GET /moved HTTP/1.1|localhost:" + sb},
        {"TunnelToPlain", secureA.url("/original"), "http://127.0.0.1:" + b + "/clear",
         &plainB, "GET /clear HTTP/1.1|127.0.0.1:" + b},
    };
    std::size_t plainBSeen = 0, secureBSeen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunningProxy proxy(std::make_shared<RetargetingBreakpoints>(c.editedUrl), leafProvider());
        const auto result = runCurl(throughProxy(proxy, {"-sS", c.clientUrl}));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.expectedLine);
        ASSERT_TRUE(proxy.transactions().waitFor(1));
        const auto recorded = proxy.transactions().all();
        EXPECT_EQ(recorded.back().url(), c.editedUrl);
        EXPECT_EQ(recorded.back().statusCode(), 200);
        if (c.expectedOrigin == &plainB) ++plainBSeen;
        if (c.expectedOrigin == &secureB) ++secureBSeen;
        EXPECT_EQ(plainB.requests().size(), plainBSeen);
        EXPECT_EQ(secureB.requests().size(), secureBSeen);
    }
    // The original origins never saw a request: nothing went to them in clear text or otherwise.
    EXPECT_TRUE(plainA.requests().empty());
    EXPECT_TRUE(secureA.requests().empty());
}

TEST_F(RetargetedBreakpoint, AnEditedHttpsOriginIsVerified) {
    TestAuthority stranger("Unknown CA");
    const auto leaf = stranger.issue("localhost", {"localhost"});
    TestOrigin untrusted(echoTarget, leaf.first, leaf.second);
    TestOrigin original(echoTarget);
    const std::string edited = "https://localhost:" + std::to_string(untrusted.port()) + "/";
    RunningProxy proxy(std::make_shared<RetargetingBreakpoints>(edited), leafProvider());
    const auto result = runCurl(throughProxy(proxy, {"-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                                     original.url("/")}));
    EXPECT_EQ(result.out, "502") << result.err;
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const auto recorded = proxy.transactions().all();
    EXPECT_EQ(recorded[0].url(), edited);
    EXPECT_NE(recorded[0].error().find("upstream certificate not trusted"), std::string::npos)
        << recorded[0].error();
    EXPECT_TRUE(untrusted.requests().empty());
    EXPECT_TRUE(original.requests().empty());
}

TEST_F(RetargetedBreakpoint, AnEditedUrlThatIsNotHttpGets502WithTheReason) {
    TestOrigin original(echoTarget);
    for (const std::string edited : {"ftp://localhost/file", "not a url", "/only/a/path"}) {
        SCOPED_TRACE(edited);
        RunningProxy proxy(std::make_shared<RetargetingBreakpoints>(edited), leafProvider());
        const auto result = runCurl(throughProxy(proxy, {"-sS", "-w", "|%{http_code}", original.url("/")}));
        EXPECT_TRUE(result.out.ends_with("|502")) << result.out;
        EXPECT_NE(result.out.find("edited URL"), std::string::npos) << result.out;
    }
    EXPECT_TRUE(original.requests().empty());
}

}  // namespace
}  // namespace morvalen::test
