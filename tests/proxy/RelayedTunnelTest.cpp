// CONNECT tunnels that carry neither TLS nor HTTP: the proxy relays them to their target byte for
// byte, whichever side speaks first, and records each as one exchange when it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "support/ByteChannel.h"
#include "support/InterceptionTest.h"
#include "support/RunningProxy.h"
#include "support/ScriptedOrigin.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

const std::string farewell = "221 bye\r\n";

// Echoes every byte until the client ends its side, then says goodbye (a half-closed tunnel must
// still carry the answer) and closes.
void echoThenFarewell(ByteChannel& channel) {
    for (;;) {
        const std::string bytes = channel.readSome();
        if (bytes.empty()) break;
        if (!channel.send(bytes)) return;
    }
    channel.send(farewell);
}

// Binary bytes a debugging proxy must not touch: NUL, CR LF, bytes that are not UTF-8.
std::string binaryPayload() { return std::string("MAIL FROM:<a@b>\r\n\x00\xff\xfe\x80\x16\x03 end", 27); }

// Sends the payload through the open tunnel, expects it echoed, ends the client's side and expects
// the farewell before the close.
void expectEchoAndFarewell(ByteChannel& client) {
    const std::string payload = binaryPayload();
    ASSERT_TRUE(client.send(payload));
    const auto echoed = client.readExact(payload.size());
    ASSERT_TRUE(echoed);
    EXPECT_TRUE(*echoed == payload) << "the echo differs";
    client.shutdownWrite();
    std::string rest;
    EXPECT_TRUE(client.readUntilClosed(&rest)) << "the tunnel did not close after the target did";
    EXPECT_EQ(rest, farewell);
}

void expectTunnelRecord(const Transaction& record, std::uint16_t port, std::size_t toTarget,
                        std::size_t fromTarget) {
    EXPECT_EQ(record.method(), "CONNECT");
    EXPECT_EQ(record.url(), "tunnel://127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(record.host(), "127.0.0.1");
    EXPECT_EQ(record.statusCode(), 200);
    EXPECT_GT(record.duration(), 0.0);
    EXPECT_EQ(record.fields().requestBodyWireSize, toTarget);
    EXPECT_EQ(record.fields().responseBodyWireSize, fromTarget);
    EXPECT_TRUE(record.requestHeaders().contains("Host"));
    EXPECT_TRUE(record.requestBody().empty());
    EXPECT_TRUE(record.responseBody().empty());
}

class RelayedTunnels : public InterceptionTest {};

TEST_F(RelayedTunnels, ATargetThatSpeaksFirstIsRelayedByteForByteAndRecorded) {
    struct Case {
        const char* name;
        std::string greeting;
    };
    const std::vector<Case> cases = {
        {"SshBanner", "SSH-2.0-test\r\n"},
        {"SmtpGreeting", "220 smtp ready\r\n"},
        {"BinaryGreeting", std::string("\x4a\x00\x00\x00\x0a" "8.0.36\x00\xff", 13)},
    };
    RunningProxy proxy(nullptr, leafProvider());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ScriptedOrigin origin([&](ByteChannel& channel) {
            if (channel.send(c.greeting)) echoThenFarewell(channel);
        });
        std::string answer;
        ByteChannel client =
            openTunnel(proxy.port(), "127.0.0.1:" + std::to_string(origin.port()), &answer);
        ASSERT_EQ(answer, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n");
        // The client says nothing until the server has greeted it.
        const auto greeting = client.readExact(c.greeting.size());
        ASSERT_TRUE(greeting);
        EXPECT_TRUE(*greeting == c.greeting);
        expectEchoAndFarewell(client);

        ASSERT_TRUE(proxy.transactions().waitFor(i + 1));
        expectTunnelRecord(proxy.transactions().all()[i], origin.port(), binaryPayload().size(),
                           c.greeting.size() + binaryPayload().size() + farewell.size());
    }
}

TEST_F(RelayedTunnels, FirstBytesThatAreNeitherTlsNorHttpAreRelayed) {
    struct Case {
        const char* name;
        std::string first;
        bool withConnect;  // sent in the same write as the CONNECT
    };
    const std::vector<Case> cases = {
        // Its space and tokens look like a request line until the line ends.
        {"SshClientBanner", "SSH-2.0-OpenSSH_9.6p1 Debian-3\r\n", false},
        {"PostgresSslRequest", std::string("\x00\x00\x00\x08\x04\xd2\x16\x2f", 8), false},
        {"HandshakeByteWithoutTls", std::string("\x16\x00\x01\x02", 4), false},
        {"SentWithTheConnect", "SSH-2.0-client\r\n", true},
    };
    ScriptedOrigin origin(echoThenFarewell);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ByteChannel client = ByteChannel::connectTo("127.0.0.1", proxy.port());
        const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
        ASSERT_TRUE(client.send(c.withConnect ? connect + c.first : connect));
        const auto answer = client.readUntil("\r\n\r\n");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->rfind("HTTP/1.1 200", 0), 0u) << *answer;
        if (!c.withConnect) {
            ASSERT_TRUE(client.send(c.first));
        }
        const auto echoed = client.readExact(c.first.size());
        ASSERT_TRUE(echoed);
        EXPECT_TRUE(*echoed == c.first) << "the first bytes differ";
        expectEchoAndFarewell(client);

        ASSERT_TRUE(proxy.transactions().waitFor(i + 1));
        const std::size_t sent = c.first.size() + binaryPayload().size();
        expectTunnelRecord(proxy.transactions().all()[i], origin.port(), sent, sent + farewell.size());
    }
}

OriginReply echoTarget(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine + "|" + request.header("Host"));
}

TEST_F(RelayedTunnels, AClientSlowToStartTlsOrHttpIsStillReadAndNoTunnelIsRecorded) {
    TestOrigin tlsOrigin(echoTarget, originLeaf.first, originLeaf.second);
    TestOrigin plainOrigin(echoTarget);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string tlsAuthority = "localhost:" + std::to_string(tlsOrigin.port());
    const std::string plainAuthority = "127.0.0.1:" + std::to_string(plainOrigin.port());

    std::string answer;
    ByteChannel tls = openTunnel(proxy.port(), tlsAuthority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    std::this_thread::sleep_for(500ms);  // a slow client, longer than the proxy waits for one
    std::string error;
    ASSERT_TRUE(tls.startClientTls("localhost", "localhost", proxyAuthority->certificateFile(), &error))
        << error;
    tls.send("GET /slow-tls HTTP/1.1\r\nHost: " + tlsAuthority + "\r\n\r\n");
    const auto tlsResponse = tls.readResponseWithLength();
    ASSERT_TRUE(tlsResponse);
    EXPECT_TRUE(tlsResponse->ends_with("GET /slow-tls HTTP/1.1|" + tlsAuthority)) << *tlsResponse;

    ByteChannel plain = openTunnel(proxy.port(), plainAuthority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    std::this_thread::sleep_for(500ms);  // the same slow client, in plain HTTP
    plain.send("GET /slow-plain HTTP/1.1\r\nHost: " + plainAuthority + "\r\n\r\n");
    const auto plainResponse = plain.readResponseWithLength();
    ASSERT_TRUE(plainResponse);
    EXPECT_TRUE(plainResponse->ends_with("GET /slow-plain HTTP/1.1|" + plainAuthority)) << *plainResponse;

    ASSERT_TRUE(proxy.transactions().waitFor(2));
    tls.shutdownWrite();
    plain.shutdownWrite();
    EXPECT_TRUE(tls.readUntilClosed());
    EXPECT_TRUE(plain.readUntilClosed());
    const auto all = proxy.transactions().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].url(), "https://" + tlsAuthority + "/slow-tls");
    EXPECT_EQ(all[1].url(), "http://" + plainAuthority + "/slow-plain");
}

TEST_F(RelayedTunnels, AnHttpServerGivingUpOnTheSilentTunnelIsNotRelayed) {
    // On a connection that stays silent the server answers 408 and closes, as some HTTP servers
    // do; a connection that brings a request is answered.
    ScriptedOrigin::Options options;
    options.timeoutMs = 200;
    ScriptedOrigin origin(
        [](ByteChannel& channel) {
            if (channel.readSome().empty()) {
                channel.send("HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            channel.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            channel.readUntilClosed();
        },
        options);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    std::string answer;
    ByteChannel client = openTunnel(proxy.port(), authority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    std::this_thread::sleep_for(1s);  // a client slower than the proxy's wait and the server's
    client.send("GET /late HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    const auto response = client.readResponseWithLength();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *response;
    EXPECT_TRUE(response->ends_with("ok")) << *response;
}

TEST_F(RelayedTunnels, ATunnelWhoseTargetCannotBeReachedIsClosed) {
    std::uint16_t closedPort = 0;
    {
        TestOrigin gone([](const OriginRequest&) { return TestOrigin::text(200, ""); });
        closedPort = gone.port();
    }
    RunningProxy proxy(nullptr, leafProvider());
    // A silent client, and one whose first bytes are to be relayed: neither is left waiting.
    for (const std::string& first : {std::string(), std::string("SSH-2.0-client\r\n")}) {
        SCOPED_TRACE(first.empty() ? "silent" : "relayed");
        std::string answer;
        ByteChannel client = openTunnel(proxy.port(), "127.0.0.1:" + std::to_string(closedPort), &answer);
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        if (!first.empty()) client.send(first);
        std::string received;
        EXPECT_TRUE(client.readUntilClosed(&received));
        EXPECT_EQ(received, "");
    }
    EXPECT_TRUE(proxy.transactions().all().empty());
}

}  // namespace
}  // namespace morvalen::test
