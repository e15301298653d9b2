// What leaves the proxy after a breakpoint: only an edited body is re-framed; anything not paused,
// or paused and let go unchanged, goes out as it came.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "proxy/CaptureHooks.h"
#include "support/ByteChannel.h"
#include "support/PrintableBytes.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

// Breakpoints answered at once with the answers the test chose.
class AnsweringBreakpoints : public CaptureHooks {
public:
    bool breakpointsEnabled() const override { return true; }
    bool breakOnRequests() const override { return onRequests; }
    bool breakOnResponses() const override { return onResponses; }
    std::string interceptFilter() const override { return filter; }
    void interceptRequest(const std::string&, const std::string&, const http::HttpHeaders&,
                          const std::string&, InterceptCallback callback) override {
        ++pausedRequests;
        callback(requestAnswer);
    }
    void interceptResponse(const std::string&, const std::string&, int, const http::HttpHeaders&,
                           const std::string&, InterceptCallback callback) override {
        ++pausedResponses;
        callback(responseAnswer);
    }

    bool onRequests = false;
    bool onResponses = false;
    std::string filter;
    ModifiedRequest requestAnswer;
    ModifiedRequest responseAnswer;
    std::atomic<int> pausedRequests{0};
    std::atomic<int> pausedResponses{0};
};

ModifiedRequest withBody(std::string body) {
    ModifiedRequest answer;
    answer.body = std::move(body);
    return answer;
}

std::string binaryBody() {
    std::string bytes;
    for (int round = 0; round < 4; ++round) {
        for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    }
    return bytes;
}

// The payload of a chunked body (without trailers).
std::string dechunked(const std::string& framed) {
    std::string payload;
    std::size_t at = 0;
    for (;;) {
        const std::size_t lineEnd = framed.find("\r\n", at);
        if (lineEnd == std::string::npos) return payload + "(cut)";
        const std::size_t size = std::stoul(framed.substr(at, lineEnd - at), nullptr, 16);
        if (size == 0) return payload;
        payload += framed.substr(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

// A chunked binary response with two cookies and a reason phrase of the origin's own.
std::string chunkedBinaryResponse(const std::string& body) {
    const std::size_t half = body.size() / 2;
    auto hex = [](std::size_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    return "HTTP/1.1 201 Made Here\r\nContent-Type: application/octet-stream\r\n"
           "Set-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; HttpOnly\r\nTransfer-Encoding: chunked\r\n\r\n" +
           hex(half) + "\r\n" + body.substr(0, half) + "\r\n" + hex(body.size() - half) + "\r\n" +
           body.substr(half) + "\r\n0\r\n\r\n";
}

TEST(RelayBreakpoints, AnEditedRequestBodyIsSentWithItsOwnLengthEvenWhenEmpty) {
    struct Case {
        const char* name;
        std::string framing;  // the client's body framing and body
        std::string edited;
    };
    const std::vector<Case> cases = {
        {"LengthToEmpty", "Content-Length: 8\r\n\r\noriginal", ""},
        {"ChunkedToEmpty", "Transfer-Encoding: chunked\r\n\r\n8\r\noriginal\r\n0\r\n\r\n", ""},
        {"NoBodyToText", "\r\n", "added"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestOrigin origin([](const OriginRequest& request) { return TestOrigin::text(200, "[" + request.body + "]"); });
        auto hooks = std::make_shared<AnsweringBreakpoints>();
        hooks->onRequests = true;
        hooks->requestAnswer = withBody(c.edited);
        RunningProxy proxy(hooks);
        RawClient client(proxy.port());
        client.send("POST " + origin.url("/edit") + " HTTP/1.1\r\nHost: x\r\n" + c.framing);
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(bodyOf(*response), "[" + c.edited + "]");
        ASSERT_TRUE(origin.waitForRequests(1));
        const OriginRequest received = origin.requests()[0];
        EXPECT_EQ(received.header("Content-Length"), std::to_string(c.edited.size())) << received.head;
        EXPECT_EQ(received.header("Transfer-Encoding"), "") << received.head;
        EXPECT_EQ(hooks->pausedRequests.load(), 1);
    }
}

TEST(RelayBreakpoints, AnEditedEmptyResponseBodyGoesOutWithLengthZero) {
    TestOrigin origin([](const OriginRequest&) { return OriginReply{chunkedBinaryResponse("something")}; });
    auto hooks = std::make_shared<AnsweringBreakpoints>();
    hooks->onResponses = true;
    hooks->responseAnswer = withBody("");
    RunningProxy proxy(hooks);
    RawClient client(proxy.port());
    client.send("GET " + origin.url("/empty") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(headerIn(*response, "Content-Length"), "0") << *response;
    EXPECT_EQ(headerIn(*response, "Transfer-Encoding"), "") << *response;
    EXPECT_EQ(bodyOf(*response), "");
    // The connection is still in step: the next exchange parses.
    client.send("GET " + origin.url("/next") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto next = client.readResponse();
    ASSERT_TRUE(next);
    EXPECT_EQ(statusOf(*next), 201);
}

TEST(RelayBreakpoints, ResponsesNotPausedOrPassedUnchangedArriveAsTheOriginSentThem) {
    const std::string body = binaryBody();
    const std::string sent = chunkedBinaryResponse(body);
    struct Case {
        const char* name;
        std::string filter;
        int expectedPauses;
    };
    for (const Case& c : {Case{"FilterDoesNotMatch", "/never-this-path", 0}, Case{"PausedAndPassed", "", 1}}) {
        SCOPED_TRACE(c.name);
        TestOrigin origin([&](const OriginRequest&) { return OriginReply{sent}; });
        auto hooks = std::make_shared<AnsweringBreakpoints>();
        hooks->onResponses = true;
        hooks->filter = c.filter;
        RunningProxy proxy(hooks);
        RawClient client(proxy.port());
        client.send("GET " + origin.url("/binary") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto response = client.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(hooks->pausedResponses.load(), c.expectedPauses);
        EXPECT_EQ(response->rfind("HTTP/1.1 201 Made Here\r\n", 0), 0u) << response->substr(0, 200);
        EXPECT_NE(response->find("\r\nSet-Cookie: a=1; Path=/\r\nSet-Cookie: b=2; HttpOnly\r\n"),
                  std::string::npos) << response->substr(0, 300);
        // Every body byte as sent (the proxy may cut the chunks differently).
        EXPECT_EQ(headerIn(*response, "Transfer-Encoding"), "chunked");
        const std::string relayed = dechunked(bodyOf(*response));
        EXPECT_TRUE(relayed == body) << "the relayed body differs: " << relayed.size() << " bytes instead of "
                                     << body.size() << ", starting " << printable(relayed.substr(0, 24));
        ASSERT_TRUE(proxy.transactions().waitFor(1));
        EXPECT_EQ(proxy.transactions().all()[0].statusCode(), 201);
    }
}

}  // namespace
}  // namespace morvalen::test
