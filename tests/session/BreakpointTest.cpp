// Requests and responses held at breakpoints of a real session, with the real proxy and curl.
#include <gtest/gtest.h>

#include <future>

#include "platform/CredentialStore.h"
#include "platform/RunLoop.h"
#include "platform/SettingsStore.h"
#include "support/TempDir.h"
#include "session/SessionManager.h"
#include "storage/DatabaseManager.h"
#include "storage/PersistenceManager.h"
#include "support/Process.h"
#include "support/RawClient.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

OriginReply echo(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine + "|" + request.header("X-Edited") + "|" + request.body,
                            {{"X-Origin", "yes"}});
}

class Breakpoints : public ::testing::Test {
protected:
    void SetUp() override {
        SessionManager::Options options;
        options.proxyPort = 0;
        options.eventLoopThreads = 2;
        options.tlsContextProvider = [this](const std::string& host) -> TlsContextResult {
            return proxyAuthority.serverContext(host);
        };
        session = std::make_unique<SessionManager>(loop, database, persistence, options);
        session->toggleProxy();
        ASSERT_TRUE(loop.runUntil([&] { return session->isProxyRunning.get(); }, 10s));
        session->breakpointsEnabled.set(true);
    }
    void TearDown() override { session.reset(); }

    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(session->proxyPort()); }

    // Starts curl in the background; the main loop keeps running while it waits.
    std::future<ProcessResult> curlAsync(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-x", proxyUrl()});
        return std::async(std::launch::async, [arguments] { return runCurl(arguments); });
    }
    PausedRequest waitForPaused() {
        EXPECT_TRUE(loop.runUntil([&] { return !session->pausedRequests.get().empty(); }, 10s));
        return session->pausedRequests.get().empty() ? PausedRequest{} : session->pausedRequests.get().front();
    }
    ProcessResult finish(std::future<ProcessResult>& pending) {
        loop.runUntil([&] { return pending.wait_for(0s) == std::future_status::ready; }, 30s);
        return pending.get();
    }

    TestAuthority proxyAuthority{"Breakpoint Proxy CA"};
    TempDir dir;
    RunLoop loop;
    SettingsStore settings{dir.path() / "settings.json"};
    CredentialStore credentials{CredentialStore::Backend::memoryOnly};
    PersistenceManager persistence{dir.path() / "data", settings, credentials};
    DatabaseManager database{dir.path() / "data" / "transactions.db", loop};
    std::unique_ptr<SessionManager> session;
};

TEST_F(Breakpoints, AnEditedRequestGoesOutWithItsMethodHeadersAndBodyAsTyped) {
    TestOrigin origin(echo);
    auto pending = curlAsync({"-d", "original", origin.url("/api.items")});
    const PausedRequest paused = waitForPaused();
    EXPECT_EQ(paused.type, PausedRequestType::request);
    EXPECT_EQ(paused.method, "POST");
    EXPECT_EQ(paused.body, "original");

    ModifiedRequest edit;
    edit.method = "PUT";
    edit.headers = paused.headers;
    edit.headers->add("X-Edited", "by hand");
    edit.body = "say \xE2\x80\x9Chi\xE2\x80\x9D, it\xE2\x80\x99s fine";
    session->continueRequest(paused, edit);
    session->continueRequest(paused, ModifiedRequest::drop());  // a second resume does nothing
    const ProcessResult result = finish(pending);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Typographic quotes are the user's text, not an editor's correction: they go out as typed.
    EXPECT_EQ(result.out, "PUT /api.items"
                          " HTTP/1.1|by hand|say \xE2\x80\x9Chi\xE2\x80\x9D, it\xE2\x80\x99s fine");
    EXPECT_TRUE(session->pausedRequests.get().empty());
}

TEST_F(Breakpoints, ADroppedRequestGets502AndTheFilterIsCaseSensitive) {
    TestOrigin origin(echo);
    session->interceptFilter.set("api.");
    // Only "API." in the URL: not paused.
    const auto passed = runCurl({"-x", proxyUrl(), origin.url("/API.x")});
    EXPECT_EQ(passed.exitCode, 0);
    auto pending = curlAsync({"-o", "/dev/null", "-w", "%{http_code}", origin.url("/api.x")});
    session->dropRequest(waitForPaused());
    EXPECT_EQ(finish(pending).out, "502");
    EXPECT_EQ(origin.requests().size(), 1u);
}

TEST_F(Breakpoints, SwitchesAreReadWhenAnItemArrives) {
    TestOrigin origin(echo);
    auto held = curlAsync({origin.url("/held")});
    const PausedRequest paused = waitForPaused();
    // Switching off later neither releases the held item nor pauses the next one.
    session->breakpointsEnabled.set(false);
    const auto later = runCurl({"-x", proxyUrl(), origin.url("/later")});
    EXPECT_EQ(later.exitCode, 0);
    EXPECT_EQ(session->pausedRequests.get().size(), 1u);
    session->continueRequest(paused, ModifiedRequest::passThrough());
    EXPECT_EQ(finish(held).exitCode, 0);
}

TEST_F(Breakpoints, EachPauseAndResumeIsAnnounced) {
    TestOrigin origin(echo);
    std::vector<PausedRequestListChange> changes;
    const auto follower = session->pausedRequestsChanged.connect(
        [&](const PausedRequestListChange& change) { changes.push_back(change); });
    auto first = curlAsync({origin.url("/first")});
    ASSERT_TRUE(loop.runUntil([&] { return session->pausedRequests.get().size() == 1; }, 10s));
    auto second = curlAsync({origin.url("/second")});
    ASSERT_TRUE(loop.runUntil([&] { return session->pausedRequests.get().size() == 2; }, 10s));
    const std::vector<PausedRequest> held = session->pausedRequests.get();

    // The later one resumes first: the change names it, not the front of the list.
    session->continueRequest(held[1], ModifiedRequest::passThrough());
    EXPECT_EQ(finish(second).exitCode, 0);
    ASSERT_TRUE(loop.runUntil([&] { return changes.size() == 3; }, 10s));
    session->dropRequest(held[0]);
    finish(first);
    ASSERT_TRUE(loop.runUntil([&] { return changes.size() == 4; }, 10s));

    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(changes[i].appended, 1u);
        EXPECT_TRUE(changes[i].removed.empty());
    }
    EXPECT_EQ(changes[2].removed, std::vector<Uuid>{held[1].id});
    EXPECT_EQ(changes[3].removed, std::vector<Uuid>{held[0].id});
    EXPECT_EQ(changes[3].appended, 0u);
    EXPECT_TRUE(session->pausedRequests.get().empty());
}

TEST_F(Breakpoints, AResponseIsHeldEditedAndRecorded) {
    TestOrigin origin(echo);
    session->breakOnRequests.set(false);
    session->breakOnResponses.set(true);
    auto pending = curlAsync({"-i", origin.url("/resp")});
    const PausedRequest paused = waitForPaused();
    EXPECT_EQ(paused.type, PausedRequestType::response);
    EXPECT_EQ(paused.statusCode, 200);
    EXPECT_EQ(paused.headers.first("X-Origin").value_or(""), "yes");
    ModifiedRequest edit;
    edit.statusCode = 299;
    edit.headers = http::HttpHeaders{{"X-Changed", "1"}};
    edit.body = "changed body";
    session->continueRequest(paused, edit);
    const ProcessResult result = finish(pending);
    EXPECT_EQ(result.out.rfind("HTTP/1.1 299 \r\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("X-Changed: 1"), std::string::npos);
    EXPECT_TRUE(result.out.ends_with("\r\n\r\nchanged body"));
    ASSERT_TRUE(loop.runUntil([&] { return !session->transactions.get().empty(); }, 10s));
    EXPECT_EQ(session->transactions.get()[0]->statusCode, 299);
    std::optional<Transaction> recorded;
    session->loadTransaction(session->transactions.get()[0]->id,
                             [&](std::optional<Transaction> whole) { recorded = std::move(whole); });
    ASSERT_TRUE(loop.runUntil([&] { return recorded.has_value(); }, 10s));
    EXPECT_EQ(recorded->responseBody(), "changed body");
}

TEST_F(Breakpoints, ADroppedResponseClosesTheClientAndRecordsNothing) {
    TestOrigin origin(echo);
    session->breakOnRequests.set(false);
    session->breakOnResponses.set(true);
    auto pending = curlAsync({origin.url("/gone")});
    session->dropRequest(waitForPaused());
    EXPECT_NE(finish(pending).exitCode, 0);
    loop.runFor(300ms);
    EXPECT_TRUE(session->transactions.get().empty());
}

TEST_F(Breakpoints, AnItemWhoseClientLeftIsResumedWithoutWriting) {
    TestOrigin origin(echo);
    {
        RawClient client(session->proxyPort());
        client.send("GET " + origin.url("/left") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        waitForPaused();
    }
    session->continueRequest(session->pausedRequests.get().front(), ModifiedRequest::passThrough());
    loop.runFor(300ms);
    EXPECT_TRUE(session->pausedRequests.get().empty());
    EXPECT_TRUE(origin.requests().empty());
    // Resumed before the proxy saw the client go, the exchange ends there and says so.
    for (const TransactionRow& row : session->transactions.get()) EXPECT_EQ(row->error, "client closed");
}

TEST_F(Breakpoints, InsideATunnelAnEditedPathGoesToTheTunnelsOrigin) {
    TestAuthority originAuthority("Breakpoint Origin CA");
    const auto leaf = originAuthority.issue("localhost", {"localhost"});
    ::setenv("SSL_CERT_FILE", originAuthority.certificateFile().c_str(), 1);
    // The upstream trust store is read when the proxy starts.
    session->toggleProxy();
    session->waitForProxyControl();
    session->toggleProxy();
    ASSERT_TRUE(loop.runUntil([&] { return session->proxyPort() != 0 && session->isProxyRunning.get(); }, 10s));

    TestOrigin origin(echo, leaf.first, leaf.second);
    const std::string tunnelOrigin = "https://localhost:" + std::to_string(origin.port());
    session->interceptFilter.set(tunnelOrigin + "/");
    auto pending = curlAsync({"--cacert", proxyAuthority.certificateFile(), tunnelOrigin + "/before"});
    const PausedRequest paused = waitForPaused();
    EXPECT_EQ(paused.url, tunnelOrigin + "/before");
    ModifiedRequest edit;
    edit.url = tunnelOrigin + "/after?x=1";
    session->continueRequest(paused, edit);
    const ProcessResult result = finish(pending);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "GET /after?x=1 HTTP/1.1||");
    ::unsetenv("SSL_CERT_FILE");
}

// Stopping the proxy with requests held: each client gets a 502 saying why (never an empty
// reply), the record keeps it, the list empties, and a late Forward is reported, not lost.
TEST_F(Breakpoints, StoppingTheProxyAnswersHeldRequestsAndEmptiesTheList) {
    TestOrigin origin(echo);
    std::vector<PausedRequest> gone;
    const auto follower = session->pausedItemGone.connect(
        [&](const PausedRequest& item) { gone.push_back(item); });
    auto pending = curlAsync({"-sS", "-w", "|%{http_code}", origin.url("/held")});
    const PausedRequest paused = waitForPaused();
    session->toggleProxy();
    const ProcessResult result = finish(pending);
    EXPECT_EQ(result.out,
              "Morvalen Proxy could not complete the request: the proxy stopped while the request "
              "was paused at a breakpoint\n|502")
        << result.err;
    ASSERT_TRUE(loop.runUntil([&] {
        return !session->isProxyRunning.get() && session->transactions.get().size() == 1;
    }, 10s));
    EXPECT_TRUE(session->pausedRequests.get().empty());
    const TransactionRow& row = session->transactions.get().front();
    EXPECT_EQ(row->statusCode, 502);
    EXPECT_EQ(row->error, "the proxy stopped while the request was paused at a breakpoint");

    session->continueRequest(paused, ModifiedRequest::passThrough());
    ASSERT_TRUE(loop.runUntil([&] { return !gone.empty(); }, 10s));
    EXPECT_EQ(gone.front().id, paused.id);
    EXPECT_TRUE(origin.requests().empty());
}

TEST_F(Breakpoints, StoppingTheProxyForwardsAHeldResponseAsTheOriginSentIt) {
    TestOrigin origin(echo);
    session->breakOnRequests.set(false);
    session->breakOnResponses.set(true);
    auto pending = curlAsync({"-sS", "-i", origin.url("/held-response")});
    const PausedRequest paused = waitForPaused();
    session->toggleProxy();
    const ProcessResult result = finish(pending);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.rfind("HTTP/1.1 200", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("X-Origin: yes"), std::string::npos);
    ASSERT_TRUE(loop.runUntil([&] {
        return !session->isProxyRunning.get() && session->transactions.get().size() == 1;
    }, 10s));
    EXPECT_EQ(session->transactions.get().front()->statusCode, 200);
    EXPECT_TRUE(session->pausedRequests.get().empty());
    // The user's answer afterwards finds nothing to send.
    ModifiedRequest late;
    late.statusCode = 299;
    session->continueRequest(paused, late);
    loop.runFor(200ms);
    EXPECT_EQ(session->transactions.get().size(), 1u);
}

// The choice asked before stopping: every held item forwarded (their answers arrive although
// the proxy stops right after) or dropped (502, recorded as dropped).
TEST_F(Breakpoints, ResolvingEveryHeldItemBeforeStoppingAnswersEachClient) {
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "drop");
        if (!session->isProxyRunning.get()) {
            session->toggleProxy();
            ASSERT_TRUE(loop.runUntil([&] { return session->isProxyRunning.get(); }, 10s));
        }
        session->clearSession();
        TestOrigin origin(echo);
        auto first = curlAsync({"-sS", "-w", "|%{http_code}", origin.url("/one")});
        auto second = curlAsync({"-sS", "-w", "|%{http_code}", origin.url("/two")});
        ASSERT_TRUE(loop.runUntil([&] { return session->pausedRequests.get().size() == 2; }, 10s));
        session->resumeAllPaused(forward);
        EXPECT_TRUE(session->pausedRequests.get().empty());
        session->toggleProxy();
        for (auto* pending : {&first, &second}) {
            const ProcessResult result = finish(*pending);
            if (forward) {
                EXPECT_TRUE(result.out.ends_with("||200")) << result.out << result.err;
            } else {
                EXPECT_EQ(result.out, "Morvalen Proxy could not complete the request: the request "
                                      "was dropped at a breakpoint\n|502") << result.err;
            }
        }
        EXPECT_EQ(origin.requests().size(), forward ? 2u : 0u);
        ASSERT_TRUE(loop.runUntil([&] {
            return !session->isProxyRunning.get() && session->transactions.get().size() == 2;
        }, 10s));
        for (const TransactionRow& row : session->transactions.get()) {
            EXPECT_EQ(row->statusCode, forward ? 200 : 502);
            EXPECT_EQ(row->error, forward ? "" : "the request was dropped at a breakpoint");
        }
    }
}

}  // namespace
}  // namespace morvalen::test
