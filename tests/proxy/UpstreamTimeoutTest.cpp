// How long an origin is waited for: one that never answers, or stalls its TLS handshake, gets the
// client an answer in bounded time; a response that has begun is never cut by a timer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/ByteChannel.h"
#include "support/InterceptionTest.h"
#include "support/RawClient.h"
#include "support/RunningProxy.h"
#include "support/ScriptedOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

UpstreamTimeouts oneSecond() {
    UpstreamTimeouts timeouts;
    timeouts.responseHead = 1s;
    timeouts.tlsHandshake = 1s;
    return timeouts;
}

// Takes what comes and never says a word, until the proxy gives up on it.
void silent(ByteChannel& channel) { channel.readUntilClosed(); }

class UpstreamWaits : public InterceptionTest {};

TEST_F(UpstreamWaits, AnOriginThatNeverAnswersGets504AndOneThatStallsTlsGets502) {
    ScriptedOrigin origin(silent);
    RunningProxy proxy(nullptr, leafProvider(), {}, oneSecond());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    struct Case {
        const char* name;
        std::string request;
        std::string answerStart;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"NoAnswer", "GET http://" + authority + "/never HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 504 Gateway Timeout\r\n", "the upstream server did not answer within 1 s"},
        {"NoAnswerToABody", "POST http://" + authority + "/never HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody",
         "HTTP/1.1 504 Gateway Timeout\r\n", "the upstream server did not answer within 1 s"},
        // An https:// target goes to the origin over TLS, which this origin never starts.
        {"StalledTlsHandshake", "GET https://" + authority + "/never HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 502 Bad Gateway\r\n", "TLS handshake with 127.0.0.1 timed out after 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(proxy.port());
        client.send(c.request);
        const auto response = client.readResponse();
        ASSERT_TRUE(response) << "no answer";
        EXPECT_EQ(response->rfind(c.answerStart, 0), 0u) << *response;
        EXPECT_NE(bodyOf(*response).find(c.text), std::string::npos) << *response;
        // The client's connection goes on.
        client.send("GET http://127.0.0.1:" + std::to_string(proxy.port()) + "/missing HTTP/1.1\r\nHost: x\r\n\r\n");
        const auto next = client.readResponse();
        ASSERT_TRUE(next);
        EXPECT_EQ(statusOf(*next), 404);
    }
}

TEST_F(UpstreamWaits, InsideAnInterceptedTunnelTheClientGets504) {
    ScriptedOrigin::Options tls;
    tls.certificateFile = originLeaf.first;
    tls.keyFile = originLeaf.second;
    ScriptedOrigin origin(silent, tls);
    RunningProxy proxy(nullptr, leafProvider(), {}, oneSecond());
    const std::string authority = "localhost:" + std::to_string(origin.port());
    std::string answer;
    ByteChannel tunnel = openTunnel(proxy.port(), authority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    std::string error;
    ASSERT_TRUE(tunnel.startClientTls("localhost", "localhost", proxyAuthority->certificateFile(), &error))
        << error;
    tunnel.send("GET /never HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    const auto response = tunnel.readResponseWithLength();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->rfind("HTTP/1.1 504 Gateway Timeout\r\n", 0), 0u) << *response;
}

TEST_F(UpstreamWaits, AResponseThatHasBegunIsNeverCut) {
    // An event stream: the head at once, then events further apart than the time-out.
    ScriptedOrigin origin([](ByteChannel& channel) {
        if (!channel.readUntil("\r\n\r\n")) return;
        channel.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        for (const std::string event : {"data: one\n\n", "data: two\n\n"}) {
            std::this_thread::sleep_for(1500ms);  // the stream's own pace, past the time-out
            char size[8];
            std::snprintf(size, sizeof size, "%zx", event.size());
            channel.send(std::string(size) + "\r\n" + event + "\r\n");
        }
        channel.send("0\r\n\r\n");
        channel.readUntilClosed();
    });
    RunningProxy proxy(nullptr, leafProvider(), {}, oneSecond());
    RawClient client(proxy.port());
    client.send("GET http://127.0.0.1:" + std::to_string(origin.port()) + "/events HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(statusOf(*response), 200) << *response;
    const std::string body = bodyOf(*response);
    EXPECT_NE(body.find("data: one\n\n"), std::string::npos) << body;
    EXPECT_NE(body.find("data: two\n\n"), std::string::npos) << body;
}

}  // namespace
}  // namespace morvalen::test
