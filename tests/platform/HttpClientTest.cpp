/*
 * Runs HttpClient against real local origins and checks both ends of the exchange: the result the
 * caller gets and the request the origin recorded. A typical test starts a TestOrigin with a
 * handler, builds a request, calls perform() with the options from direct(), and then reads result
 * and origin. Failures are expected to come back as a result with an error text, not as an
 * exception. The tests also cover time-out, cancellation, proxy variables, certificate checks and
 * redirects, mostly by changing one option at a time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

// Base options for these tests. Ignoring the proxy variables keeps a proxy configured on the
// machine from catching requests meant for the local origin, and the 10 s limit turns a hang into
// a failure.
HttpClientOptions direct() {
    HttpClientOptions options;
    options.timeout = 10s;
    options.useProxyEnvironment = false;
    return options;
}

// A port on which nothing listens: an origin's, after the origin has gone.
std::uint16_t closedPort() {
    // The return value is read before the origin is destroyed at the end of the function, so the
    // caller gets a port that was valid a moment ago. Another process could in principle take it
    // before it is used.
    TestOrigin gone([](const OriginRequest&) { return OriginReply{}; });
    return gone.port();
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // An empty optional means the variable is removed for the test, which differs from setting it
    // to an empty string. The name pointer is kept and not copied, so it must outlive the object;
    // the tests pass literals.
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied into a string at once, because the pointer from getenv may stop being valid when
        // setenv changes the variable. old_ stays empty if the variable was not set.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // Restores either the old value or the absence of one. Several of these objects in a scope
    // unwind in reverse order of their creation.
    ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    // A copy would restore the variable a second time, possibly after a later change.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpClient, GetReturnsStatusHeadersInOrderAndBody) {
    TestOrigin origin([](const OriginRequest&) {
        // X-Alpha appears twice on purpose: a client that stored headers in a map would lose or
        // join one of the values.
        return TestOrigin::text(203, "payload", {{"X-Zeta", "1"}, {"X-Alpha", "2"}, {"X-Alpha", "3"}});
    });
    HttpClient client;
    const auto result = client.perform({"GET", origin.url("/items?page=2"), {}, ""}, direct());

    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.response->status, 203);
    EXPECT_EQ(result.response->body, "payload");
    const auto& fields = result.response->headers.fields();
    // Three headers from the handler plus the Content-Length that arrives with the reply, which is
    // 7 for "payload".
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (http::HttpHeader{"X-Zeta", "1"}));
    EXPECT_EQ(fields[1], (http::HttpHeader{"X-Alpha", "2"}));
    EXPECT_EQ(fields[2], (http::HttpHeader{"X-Alpha", "3"}));
    EXPECT_EQ(fields[3], (http::HttpHeader{"Content-Length", "7"}));

    ASSERT_EQ(origin.requests().size(), 1u);
    const auto seen = origin.requests().at(0);
    EXPECT_EQ(seen.requestLine, "GET /items?page=2 HTTP/1.1");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.header("Content-Length"), "");
}

TEST(HttpClient, SendsHeadersInOrderAndFramesTheBodyItself) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(201, "made"); });
    HttpClient client;
    HttpClientRequest request{"POST", origin.url("/upload"), {}, "hello, world"};
    request.headers.add("X-Second", "b");
    request.headers.add("X-First", "a");
    request.headers.add("Content-Length", "3");  // stale: the body was edited since
    request.headers.add("X-Empty", "");
    const auto result = client.perform(request, direct());

    ASSERT_TRUE(result.succeeded()) << result.error;
    EXPECT_EQ(result.response->status, 201);
    const auto seen = origin.requests().at(0);
    EXPECT_EQ(seen.requestLine, "POST /upload HTTP/1.1");
    EXPECT_EQ(seen.body, "hello, world");
    // "hello, world" is 12 bytes. The caller's 3 must not reach the wire, since the server would
    // then read "hel" as the body and take the rest for the next request.
    EXPECT_EQ(seen.header("Content-Length"), "12");
    EXPECT_LT(seen.head.find("X-Second: b"), seen.head.find("X-First: a"));
    // A header with an empty value must still be sent, so the search looks for the name and colon
    // alone.
    EXPECT_NE(seen.head.find("X-Empty:"), std::string::npos);
    // Nothing the caller did not ask for that would change how the server reads the body.
    EXPECT_EQ(seen.header("Content-Type"), "");
    // An Expect header would ask the server for an interim answer before the body, which changes
    // the exchange for a caller who did not request it.
    EXPECT_EQ(seen.header("Expect"), "");
}

TEST(HttpClient, MethodsAndBodies) {
    struct Case {
        const char* method;
        const char* body;
        const char* expectedLine;
        const char* expectedBody;
    };
    TestOrigin origin([](const OriginRequest& request) {
        // A HEAD answer carries a length but no body.
        if (request.requestLine.starts_with("HEAD")) {
            // Announces 5 bytes that do not follow. A client that waited for them would run into
            // the 10 s limit and fail the success check below.
            return OriginReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"};
        }
        return TestOrigin::text(200, "done");
    });
    HttpClient client;
    // Index of the next recorded request. It relies on each perform() producing exactly one
    // request at the origin, so a retry by the client would shift the following cases.
    std::size_t seen = 0;
    // GET with a body must keep its method, and PROPFIND stands for methods outside the common
    // set. An empty body must reach the origin as empty.
    for (const auto& c : {Case{"PUT", "{\"a\":1}", "PUT / HTTP/1.1", "{\"a\":1}"},
                          Case{"DELETE", "", "DELETE / HTTP/1.1", ""},
                          Case{"PATCH", "x", "PATCH / HTTP/1.1", "x"},
                          Case{"GET", "query-in-body", "GET / HTTP/1.1", "query-in-body"},
                          Case{"HEAD", "", "HEAD / HTTP/1.1", ""},
                          Case{"PROPFIND", "", "PROPFIND / HTTP/1.1", ""}}) {
        const auto result = client.perform({c.method, origin.url("/"), {}, c.body}, direct());
        ASSERT_TRUE(result.succeeded()) << c.method << ": " << result.error;
        const auto request = origin.requests().at(seen++);
        EXPECT_EQ(request.requestLine, c.expectedLine);
        EXPECT_EQ(request.body, c.expectedBody) << c.method;
    }
}

TEST(HttpClient, OriginThatNeverAnswersTimesOut) {
    TestOrigin origin([](const OriginRequest&) {
        OriginReply reply;
        // The origin takes the request but sends no answer, so the client's own timer has to end
        // the transfer.
        reply.hangAfter = true;
        return reply;
    });
    HttpClient client;
    auto options = direct();
    options.timeout = 300ms;
    const auto result = client.perform({"GET", origin.url("/slow"), {}, ""}, options);

    EXPECT_FALSE(result.succeeded());
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
}

TEST(HttpClient, CancellingEndsATransferTheServerNeverAnswers) {
    TestOrigin origin([](const OriginRequest&) {
        OriginReply reply;
        reply.hangAfter = true;
        return reply;
    });
    // The flag is shared: options hold one reference and the test another, so a store here is seen
    // by the running transfer.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto options = direct();
    options.timeout = 120s;
    options.cancelled = cancelled;
    HttpClient client;
    // launch::async forces a separate thread. A deferred task would not start until get(), and the
    // wait for the request below would fail. The captured objects outlive the task, because the
    // future is declared last and its destructor waits for the task.
    auto transfer = std::async(std::launch::async, [&] {
        return client.perform({"GET", origin.url("/never"), {}, ""}, options);
    });
    // Makes sure the request has reached the origin, so the flag interrupts a transfer in progress
    // and not one that has yet to start.
    ASSERT_TRUE(origin.waitForRequests(1));
    cancelled->store(true);

    // Far less than the transfer's own time-out: the flag, not the clock, ended it.
    ASSERT_EQ(transfer.wait_for(30s), std::future_status::ready);
    const auto result = transfer.get();
    EXPECT_FALSE(result.succeeded());
    EXPECT_EQ(result.error, "Cancelled");
}

TEST(HttpClient, RefusedConnectionIsAnError) {
    const auto port = closedPort();
    HttpClient client;
    const auto result = client.perform(
        {"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, ""}, direct());
    // The error text comes from the system or the library, so the test asks only that there is
    // one.
    EXPECT_FALSE(result.succeeded());
    EXPECT_FALSE(result.error.empty());
}

TEST(HttpClient, RefusesInputThatWouldInjectOrLeaveHttp) {
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "ok"); });
    HttpClient client;
    // The three requests below carry line breaks in a header value, a header name and the method.
    // Each would add an X-Injected line if it were written out as given.
    auto injectedValue = HttpClientRequest{"GET", origin.url("/"), {}, ""};
    injectedValue.headers.add("X-Note", "a\r\nX-Injected: 1");
    auto injectedName = HttpClientRequest{"GET", origin.url("/"), {}, ""};
    injectedName.headers.add("X-Note: a\r\nX-Injected", "1");

    for (const auto& request :
         {injectedValue, injectedName,
          HttpClientRequest{"GET / HTTP/1.1\r\nX-Injected: 1\r\n", origin.url("/"), {}, ""}}) {
        const auto result = client.perform(request, direct());
        EXPECT_FALSE(result.succeeded()) << request.method << " " << request.url;
        EXPECT_FALSE(result.error.empty());
    }
    // Zero connections shows that the refusals happened before the client contacted the server,
    // not because the server disliked the request.
    EXPECT_EQ(origin.connectionCount(), 0u);

    // A URL from a stored record must not read local files or speak other protocols.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        const auto result = client.perform({"GET", url, {}, ""}, direct());
        EXPECT_FALSE(result.succeeded()) << url;
        EXPECT_NE(result.error.find("not supported"), std::string::npos) << result.error;
    }
}

TEST(HttpClient, ProxyEnvironmentIsFollowedOnlyWhenAsked) {
    // The two servers give different bodies, so the response body alone tells which one was
    // reached.
    TestOrigin target([](const OriginRequest&) { return TestOrigin::text(200, "from target"); });
    TestOrigin proxy([](const OriginRequest&) { return TestOrigin::text(200, "from proxy"); });
    ScopedEnvironment httpProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    ScopedEnvironment noProxy("no_proxy", std::nullopt);
    ScopedEnvironment noProxyUpper("NO_PROXY", std::nullopt);
    HttpClient client;

    auto options = direct();
    options.useProxyEnvironment = true;
    const auto viaProxy = client.perform({"GET", target.url("/p"), {}, ""}, options);
    ASSERT_TRUE(viaProxy.succeeded()) << viaProxy.error;
    EXPECT_EQ(viaProxy.response->body, "from proxy");
    // A plain HTTP request to a proxy names the full URL in its request line, where a direct
    // request names just the path.
    EXPECT_EQ(proxy.requests().at(0).requestLine, "GET " + target.url("/p") + " HTTP/1.1");

    // The proxy variable is still set here; only the option differs from the request before.
    const auto straight = client.perform({"GET", target.url("/p"), {}, ""}, direct());
    ASSERT_TRUE(straight.succeeded()) << straight.error;
    EXPECT_EQ(straight.response->body, "from target");
}

TEST(HttpClient, HttpsVerifiesTheServerAgainstTheGivenRoots) {
    TestAuthority authority("HttpClient Test CA");
    TestAuthority stranger("Stranger CA");
    // The certificate names both the host name and the address, so name checking passes whichever
    // of them the origin's URL uses.
    const auto [certificate, key] = authority.issue("localhost", {"localhost", "127.0.0.1"});
    TestOrigin origin([](const OriginRequest&) { return TestOrigin::text(200, "secure"); },
                      certificate, key);
    HttpClient client;

    auto trusted = direct();
    trusted.caBundleFile = authority.certificateFile();
    const auto ok = client.perform({"GET", origin.url("/"), {}, ""}, trusted);
    ASSERT_TRUE(ok.succeeded()) << ok.error;
    EXPECT_EQ(ok.response->body, "secure");

    auto untrusted = direct();
    // Same origin, same certificate, other root: the failure can come only from the missing chain
    // to a known root.
    untrusted.caBundleFile = stranger.certificateFile();
    EXPECT_FALSE(client.perform({"GET", origin.url("/"), {}, ""}, untrusted).succeeded());
}

TEST(HttpClient, FollowsRedirectsUnlessTold) {
    TestOrigin origin([](const OriginRequest& request) {
        // Both answers carry X-Hop with different values, which shows whose headers end up in the
        // result.
        if (request.requestLine.starts_with("GET /old")) {
            return TestOrigin::text(302, "", {{"Location", "/new"}, {"X-Hop", "first"}});
        }
        return TestOrigin::text(200, "arrived", {{"X-Hop", "last"}});
    });
    HttpClient client;
    const auto followed = client.perform({"GET", origin.url("/old"), {}, ""}, direct());
    ASSERT_TRUE(followed.succeeded()) << followed.error;
    EXPECT_EQ(followed.response->status, 200);
    EXPECT_EQ(followed.response->headers.first("X-Hop"), "last");  // only the final head

    auto options = direct();
    options.followRedirects = false;
    const auto stopped = client.perform({"GET", origin.url("/old"), {}, ""}, options);
    // With redirects off, a 302 is an ordinary answer and counts as success; the caller has to
    // look at the status.
    ASSERT_TRUE(stopped.succeeded()) << stopped.error;
    EXPECT_EQ(stopped.response->status, 302);
}

}  // namespace
}  // namespace morvalen::test
