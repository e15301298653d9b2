// The rules through the real proxy: each action on the exchange it matches, what the client and
// the origin then see, and the record listing the rules that acted.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <variant>

#include "rules/RulesJson.h"
#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TempDir.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

std::shared_ptr<const RuleSet> rulesFrom(const std::string& json) {
    auto parsed = parseRulesJson(json);
    if (auto* error = std::get_if<RuleFileError>(&parsed)) throw std::runtime_error(error->message);
    return std::make_shared<const RuleSet>(std::get<RuleSet>(std::move(parsed)));
}

std::string deflated(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    out.resize(size);
    return out;
}

// Answers by path: what each rule below is tried on.
OriginReply origin(const OriginRequest& request) {
    const std::string& line = request.requestLine;
    if (line.find(" /cached") != std::string::npos) {
        return TestOrigin::text(200, "kept", {{"Cache-Control", "max-age=60"}, {"X-Other", "1"}});
    }
    if (line.find(" /plain") != std::string::npos) {
        return TestOrigin::text(200, "from origin, to origin", {{"Content-Type", "text/plain"}});
    }
    if (line.find(" /packed") != std::string::npos) {
        return TestOrigin::text(200, deflated("origin text"),
                                {{"Content-Type", "text/plain"}, {"Content-Encoding", "deflate"}});
    }
    if (line.find(" /image") != std::string::npos) {
        return TestOrigin::text(200, "origin\x89PNG", {{"Content-Type", "image/png"}});
    }
    // Everything else echoes what arrived.
    return TestOrigin::text(200, request.requestLine + "|" + request.header("X-Debug") + "|" + request.body);
}

std::optional<Transaction> recordOf(RunningProxy& proxy, const std::string& urlPart) {
    for (const auto& transaction : proxy.transactions().all()) {
        if (transaction.url().find(urlPart) != std::string::npos) return transaction;
    }
    return std::nullopt;
}

class RulesRelay : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.path() / "answer.json") << R"({"from":"file"})";
        proxy.rules().replace(rulesFrom(R"({"rules": [
          {"name": "local answer", "match": {"url": "http://127.0.0.1:*/local*"}, "action": "mapLocal",
           "file": ")" + (dir.path() / "answer.json").string() + R"(", "status": 201},
          {"name": "missing file", "match": {"url": "*/gone"}, "action": "mapLocal", "file": "/no/such/file"},
          {"name": "to staging", "match": {"url": "http://production.test/v1/*"}, "action": "mapRemote",
           "to": ")" + staging.url("/v2/") + R"("},
          {"match": {"url": "*/echo*", "method": "POST"}, "action": "setHeader", "side": "request",
           "name": "X-Debug", "value": "1"},
          {"name": "no cache", "match": {"url": "*/cached"}, "action": "removeHeader", "side": "response",
           "header": "Cache-Control"},
          {"name": "rewrite", "match": {"url": "*/plain"}, "action": "replaceBody", "find": "origin", "replace": "rule"},
          {"name": "rewrite packed", "match": {"url": "*/packed"}, "action": "replaceBody", "find": "origin", "replace": "rule"},
          {"name": "rewrite image", "match": {"url": "*/image"}, "action": "replaceBody", "find": "origin", "replace": "rule"},
          {"name": "upload", "match": {"url": "*/echo-body"}, "action": "replaceBody", "side": "request",
           "find": "secret", "replace": "[hidden]"},
          {"name": "no ads", "match": {"url": "*/ads/*"}, "action": "block", "status": 451},
          {"name": "off", "enabled": false, "match": {}, "action": "block"}
        ]})"));
    }

    TempDir dir;
    TestOrigin server{origin};
    TestOrigin staging{origin};
    RunningProxy proxy;
};

TEST_F(RulesRelay, EachActionActsOnItsExchangeAndTheRecordNamesIt) {
    struct Case {
        std::vector<std::string> curl;  // after the proxy and -i
        std::string urlPart;            // how its record is found
        std::vector<std::string> seen;  // what the client's response holds
        std::vector<std::string> notSeen;
        std::vector<std::string> rules;  // what its record lists
    };
    const std::string base = server.url();  // http://127.0.0.1:PORT/
    const std::vector<Case> cases = {
        {{base + "local/x"}, "/local/x", {"HTTP/1.1 201", "Content-Type: application/json", R"({"from":"file"})"}, {}, {"local answer"}},
        {{base + "gone"}, "/gone", {"HTTP/1.1 502", "cannot read /no/such/file"}, {}, {"missing file"}},
        {{"http://production.test/v1/users?id=3"}, "/v2/users", {"GET /v2/users?id=3 HTTP/1.1|"}, {}, {"to staging"}},
        {{"-d", "a=1", base + "echo"}, "/echo", {"POST /echo HTTP/1.1|1|a=1"}, {}, {"setHeader #4"}},
        {{base + "echo"}, "/echo", {"GET /echo HTTP/1.1||"}, {}, {}},  // GET: the POST rule is not for it
        {{base + "cached"}, "/cached", {"X-Other: 1", "kept"}, {"Cache-Control"}, {"no cache"}},
        {{base + "plain"}, "/plain", {"Content-Length: 18", "from rule, to rule"}, {"origin"}, {"rewrite"}},
        {{base + "packed"}, "/packed", {"Content-Length: 9", "rule text"}, {"Content-Encoding"}, {"rewrite packed"}},
        {{base + "image"}, "/image", {"image/png", "origin"}, {}, {}},  // not text: left alone
        {{"-d", "the secret word", base + "echo-body"}, "/echo-body", {"|1|the [hidden] word"}, {}, {"setHeader #4", "upload"}},
        {{base + "ads/banner"}, "/ads/banner", {"HTTP/1.1 451", "Blocked by the Morvalen Proxy rule \"no ads\""}, {}, {"no ads"}},
        {{base + "untouched"}, "/untouched", {"GET /untouched HTTP/1.1||"}, {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"-x", proxy.proxyUrl(), "-i"};
        arguments.insert(arguments.end(), c.curl.begin(), c.curl.end());
        const std::size_t before = proxy.transactions().all().size();
        const auto result = runCurl(arguments);
        ASSERT_EQ(result.exitCode, 0) << c.urlPart << ": " << result.err;
        for (const auto& text : c.seen) EXPECT_NE(result.out.find(text), std::string::npos) << c.urlPart << ": " << result.out;
        for (const auto& text : c.notSeen) EXPECT_EQ(result.out.find(text), std::string::npos) << c.urlPart << ": " << result.out;
        ASSERT_TRUE(proxy.transactions().waitFor(before + 1)) << c.urlPart;
        const auto record = proxy.transactions().all().back();
        EXPECT_NE(record.url().find(c.urlPart), std::string::npos) << record.url();
        EXPECT_EQ(record.rules(), c.rules) << c.urlPart;
    }
    // The origin never heard of the local answers, the blocked request or production.test; the
    // mapped request reached staging with staging's Host.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.requestLine.find("/local"), std::string::npos);
        EXPECT_EQ(request.requestLine.find("/ads"), std::string::npos);
        EXPECT_EQ(request.requestLine.find("/gone"), std::string::npos);
    }
    ASSERT_EQ(staging.requests().size(), 1u);
    EXPECT_EQ(staging.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(staging.port()));
    // The record keeps what was sent and received after the rules.
    const auto rewritten = recordOf(proxy, "/plain");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->responseBody(), "from rule, to rule");
    EXPECT_EQ(rewritten->responseHeaders().first("Content-Length"), "18");
    const auto upload = recordOf(proxy, "/echo-body");
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->requestBody(), "the [hidden] word");
    const auto packed = recordOf(proxy, "/packed");
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->responseBody(), "rule text");
}

TEST_F(RulesRelay, AReloadActsOnTheNextRequestWithoutARestart) {
    const auto get = [&] { return runCurl({"-x", proxy.proxyUrl(), server.url("/swap")}); };
    EXPECT_EQ(get().out, "GET /swap HTTP/1.1||");
    proxy.rules().replace(rulesFrom(R"({"rules": [{"match": {"url": "*/swap"}, "action": "block"}]})"));
    const auto blocked = runCurl({"-x", proxy.proxyUrl(), "-o", "/dev/null", "-w", "%{http_code}", server.url("/swap")});
    EXPECT_EQ(blocked.out, "403");
    proxy.rules().replace(nullptr);
    EXPECT_EQ(get().out, "GET /swap HTTP/1.1||");
}

TEST_F(RulesRelay, ThrottleDelaysTheResponseAndLimitsItsRate) {
    // 32 KiB at 64 kbps (8000 bytes a second) cannot arrive in less than four seconds, plus the
    // latency; a bound from below only, as timers never fire early.
    TestOrigin big([](const OriginRequest&) { return TestOrigin::text(200, std::string(32 * 1024, 'x')); });
    proxy.rules().replace(rulesFrom(R"({"rules": [{"name": "slow", "match": {"url": "*/big"},
        "action": "throttle", "latencyMs": 400, "kbps": 64}]})"));
    const auto start = std::chrono::steady_clock::now();
    const auto result = runCurl({"-x", proxy.proxyUrl(), big.url("/big")});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.size(), 32u * 1024);
    EXPECT_GE(elapsed, std::chrono::milliseconds(400 + 4000));
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].rules(), std::vector<std::string>{"slow"});
}

class RulesTunnels : public InterceptionTest {};

OriginReply echoHost(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine + "|" + request.header("X-Debug"));
}

TEST_F(RulesTunnels, InterceptedHttpsRequestsFollowTheRulesToo) {
    TestOrigin origin(echoHost, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    proxy.rules().replace(rulesFrom(R"({"rules": [{"match": {"host": "localhost"}, "action": "setHeader",
        "name": "X-Debug", "value": "tls"}]})"));
    const auto result = runCurl(throughProxy(proxy, {"https://localhost:" + std::to_string(origin.port()) + "/x"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "GET /x HTTP/1.1|tls");
}

// HTTP/2 streams are exchanges like any other: a client offering only h2 to an HTTP/1.1 origin.
TEST_F(RulesTunnels, Http2StreamsFollowTheRules) {
    TestOrigin origin([](const OriginRequest& request) {
        return TestOrigin::text(200, request.requestLine + "|" + request.body, {{"Content-Type", "text/plain"}});
    }, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    proxy.rules().replace(rulesFrom(R"({"rules": [
        {"name": "no b", "match": {"url": "*/b"}, "action": "block", "status": 451},
        {"name": "body", "match": {"url": "*/a", "method": "POST"}, "action": "replaceBody", "find": "posted", "replace": "changed"}]})"));
    const ProcessResult result = runProcess(
        {"/usr/bin/python3", std::string(MORVALEN_SOURCE_DIR) + "/tests/support/http2_session.py", "h2-only",
         std::to_string(proxy.port()), proxyAuthority->certificateFile(), "localhost",
         std::to_string(origin.port()), "/a", "/b"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(R"("status": 451)"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("POST /a HTTP/1.1|changed-body"), std::string::npos) << result.out;
    ASSERT_TRUE(proxy.transactions().waitFor(3));
    for (const Transaction& t : proxy.transactions().all()) {
        EXPECT_EQ(t.httpVersion(), "HTTP/2");
        if (t.path() == "/b") {
            EXPECT_EQ(t.rules(), std::vector<std::string>{"no b"});
        } else if (t.method() == "POST") {
            EXPECT_EQ(t.rules(), std::vector<std::string>{"body"});
        }
    }
}

TEST_F(RulesTunnels, APassThroughHostIsReachedWithTheOriginsOwnCertificate) {
    TestOrigin origin(echoHost, originLeaf.first, originLeaf.second);
    std::atomic<int> leaves{0};
    RunningProxy proxy(nullptr, [&leaves](const std::string& host) -> TlsContextResult {
        ++leaves;
        return proxyAuthority->serverContext(host);
    });
    proxy.rules().replace(rulesFrom(R"({"rules": [{"name": "pinned bank", "match": {"host": "localhost"},
        "action": "passThrough"}]})"));
    // curl trusts only the origin's CA: it gets through only if the origin's own certificate does.
    const auto result = runCurl({"-x", proxy.proxyUrl(), "--cacert", originAuthority->certificateFile(),
                                 "https://localhost:" + std::to_string(origin.port()) + "/bank"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "GET /bank HTTP/1.1|");
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const auto records = proxy.transactions().all();
    ASSERT_EQ(records.size(), 1u);  // one tunnel row, nothing read inside it
    EXPECT_EQ(records[0].method(), "CONNECT");
    EXPECT_EQ(records[0].url(), "tunnel://localhost:" + std::to_string(origin.port()));
    EXPECT_EQ(records[0].rules(), std::vector<std::string>{"pinned bank"});
    EXPECT_GT(records[0].requestBodyWireSize().value_or(0), 0u);
    EXPECT_GT(records[0].responseBodyWireSize().value_or(0), 0u);
    EXPECT_EQ(leaves.load(), 0);
}

TEST_F(RulesTunnels, AClientThatRefusesTheCertificateTwiceIsPassedThroughFromThen) {
    TestOrigin origin(echoHost, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const std::vector<std::string> pinnedClient = {
        "-x", proxy.proxyUrl(), "--cacert", originAuthority->certificateFile(),
        "https://localhost:" + std::to_string(origin.port()) + "/app"};
    EXPECT_NE(runCurl(pinnedClient).exitCode, 0);  // it refuses the proxy's leaf
    EXPECT_NE(runCurl(pinnedClient).exitCode, 0);
    const auto third = runCurl(pinnedClient);
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(third.out, "GET /app HTTP/1.1|");
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    const auto records = proxy.transactions().all();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].rules().size(), 1u);
    EXPECT_NE(records[0].rules()[0].find("refused the proxy's certificate twice"), std::string::npos);
}

TEST_F(RulesTunnels, PinnedPassThroughCanBeSwitchedOff) {
    TestOrigin origin(echoHost, originLeaf.first, originLeaf.second);
    ProxyServer server("127.0.0.1", 0, 1);
    server.setTlsContextProvider(leafProvider());
    server.setPassThroughPinnedApps(false);
    ASSERT_FALSE(server.start());
    const std::vector<std::string> pinnedClient = {
        "-x", "http://127.0.0.1:" + std::to_string(server.port()), "--cacert",
        originAuthority->certificateFile(), "https://localhost:" + std::to_string(origin.port()) + "/app"};
    for (int i = 0; i < 3; ++i) EXPECT_NE(runCurl(pinnedClient).exitCode, 0);
    server.stop();
}

}  // namespace
}  // namespace morvalen::test
