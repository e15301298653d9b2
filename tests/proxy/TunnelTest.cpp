// CONNECT tunnels through the real proxy: TLS intercepted for the name the client asked for,
// plain HTTP read as such, ports kept, and upgraded connections turned into byte pipes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>

#include "session/Replay.h"
#include "support/ByteChannel.h"
#include "support/InterceptionTest.h"
#include "support/Process.h"
#include "support/RunningProxy.h"
#include "support/ScriptedOrigin.h"
#include "support/TempDir.h"
#include "support/TestCertificates.h"
#include "support/TestOrigin.h"

namespace morvalen::test {
namespace {

OriginReply echoTarget(const OriginRequest& request) {
    return TestOrigin::text(200, request.requestLine + "|" + request.header("Host") + "|" + request.body);
}

class Tunnels : public InterceptionTest {
protected:
    static ScriptedOrigin::Options tlsOrigin() {
        ScriptedOrigin::Options options;
        options.certificateFile = originLeaf.first;
        options.keyFile = originLeaf.second;
        return options;
    }
};

TEST_F(Tunnels, BinaryUploadAndDownloadAreByteForByteInsideATunnel) {
    std::string payload(2 * 1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
    TempDir dir;
    writeText(dir.path() / "up.bin", payload);
    TestOrigin origin([](const OriginRequest& request) {
                          return TestOrigin::text(200, request.body, {{"Content-Type", "application/octet-stream"}});
                      },
                      originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const auto result = runCurl({"-x", proxy.proxyUrl(), "--cacert", proxyAuthority->certificateFile(),
                                 "--data-binary", "@" + (dir.path() / "up.bin").string(), "-o",
                                 (dir.path() / "down.bin").string(),
                                 "https://localhost:" + std::to_string(origin.port()) + "/bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(origin.waitForRequests(1));
    EXPECT_TRUE(origin.requests()[0].body == payload) << "upload differs";
    EXPECT_TRUE(readText(dir.path() / "down.bin") == payload) << "download differs";
}

TEST_F(Tunnels, PlainHttpInsideConnectIsServedForTheConnectHostAndPort) {
    TestOrigin origin(echoTarget);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    std::string answer;
    ByteChannel tunnel = openTunnel(proxy.port(), authority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(headerIn(answer, "Content-Length"), "");
    for (const std::string path : {"/plain?x=1", "/second"}) {
        tunnel.send("GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
        const auto response = tunnel.readResponseWithLength();
        ASSERT_TRUE(response) << path;
        EXPECT_NE(response->find("GET " + path + " HTTP/1.1|" + authority + "|"), std::string::npos) << *response;
    }
    ASSERT_TRUE(proxy.transactions().waitFor(2));
    const Transaction recorded = proxy.transactions().all()[0];
    EXPECT_EQ(recorded.url(), "http://" + authority + "/plain?x=1");

    // Replaying the record reaches the same origin, port included.
    HttpClient client;
    const auto replayed = sendReplayRequest(client, recorded.method(), recorded.url(),
                                            recorded.requestHeaders(), recorded.requestBody());
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->statusCode(), 200);
    ASSERT_EQ(origin.requests().size(), 3u);
    EXPECT_EQ(origin.requests()[2].requestLine, "GET /plain?x=1 HTTP/1.1");
    EXPECT_EQ(origin.requests()[2].header("Host"), authority);
}

TEST_F(Tunnels, TheLeafIsForTheSniNameOrTheConnectHostWithoutOne) {
    TestOrigin origin(echoTarget, originLeaf.first, originLeaf.second);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string port = std::to_string(origin.port());
    struct Case {
        const char* name;
        std::string connectHost;
        std::string sni;           // empty: none sent
        std::string expectedHost;  // the name the leaf must carry and the record shows
    };
    const std::vector<Case> cases = {
        {"SniDiffersFromConnectHost", "127.0.0.1", "localhost", "localhost"},
        {"NoSni", "localhost", "", "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer;
        ByteChannel tunnel = openTunnel(proxy.port(), c.connectHost + ":" + port, &answer);
        ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        std::string error;
        ASSERT_TRUE(tunnel.startClientTls(c.sni, c.expectedHost, proxyAuthority->certificateFile(), &error))
            << error;
        const std::string host = c.expectedHost + ":" + port;
        tunnel.send("GET /named?n=1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        const auto response = tunnel.readResponseWithLength();
        ASSERT_TRUE(response);
        // The Host the client sent, with its port, reaches the origin.
        EXPECT_NE(response->find("GET /named?n=1 HTTP/1.1|" + host + "|"), std::string::npos) << *response;
    }
    ASSERT_TRUE(proxy.transactions().waitFor(cases.size()));
    for (const auto& t : proxy.transactions().all()) {
        EXPECT_EQ(t.url(), "https://localhost:" + port + "/named?n=1");
    }
}

TEST_F(Tunnels, ConnectToAnIpv6LiteralWorks) {
    std::string seenRequest;
    std::mutex seenMutex;
    ScriptedOrigin::Options options;
    options.address = "::1";
    ScriptedOrigin origin(
        [&](ByteChannel& channel) {
            const auto head = channel.readUntil("\r\n\r\n");
            if (!head) return;
            {
                std::lock_guard lock(seenMutex);
                seenRequest = *head;
            }
            channel.send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsix!");
            channel.readUntilClosed();
        },
        options);
    RunningProxy proxy(nullptr, leafProvider());
    const std::string authority = "[::1]:" + std::to_string(origin.port());
    std::string answer;
    ByteChannel tunnel = openTunnel(proxy.port(), authority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    tunnel.send("GET /v6 HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    const auto response = tunnel.readResponseWithLength();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->ends_with("six!")) << *response;
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seenRequest.rfind("GET /v6 HTTP/1.1\r\n", 0), 0u) << seenRequest;
}

// A WebSocket origin: answers the upgrade with 101, then echoes every byte until the peer closes.
void webSocketEcho(ByteChannel& channel, std::string* handshake, std::mutex* mutex) {
    const auto head = channel.readUntil("\r\n\r\n");
    if (!head) return;
    {
        std::lock_guard lock(*mutex);
        *handshake = *head;
    }
    channel.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    for (;;) {
        const std::string bytes = channel.readSome();
        if (bytes.empty() || !channel.send(bytes)) return;
    }
}

std::string upgradeRequest(const std::string& target, const std::string& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
}

// A masked binary frame and a masked close frame, as a browser would send them.
std::string clientFrames() {
    std::string frames = std::string("\x82\x86\x01\x02\x03\x04", 6) + std::string("\x00\xFF\x10\x80\r\n", 6);
    frames += std::string("\x88\x80\x05\x06\x07\x08", 6);
    return frames;
}

// `handshake` gives what the origin received; it is read once the 101 arrived, after the origin
// stored it.
void expectEchoedThenRecorded(ByteChannel& client, RunningProxy& proxy,
                              const std::function<std::string()>& handshakeSeen) {
    const auto switching = client.readUntil("\r\n\r\n");
    ASSERT_TRUE(switching);
    EXPECT_EQ(switching->rfind("HTTP/1.1 101", 0), 0u) << *switching;
    EXPECT_EQ(headerIn(*switching, "Upgrade"), "websocket") << *switching;
    const std::string frames = clientFrames();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(client.send(frames));
        const auto echoed = client.readExact(frames.size());
        ASSERT_TRUE(echoed) << "round " << round;
        EXPECT_TRUE(*echoed == frames) << "round " << round;
    }
    const std::string handshake = handshakeSeen();
    EXPECT_NE(handshake.find("Upgrade: websocket"), std::string::npos) << handshake;
    EXPECT_NE(handshake.find("Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="), std::string::npos) << handshake;
    client.shutdownWrite();
    EXPECT_TRUE(client.readUntilClosed()) << "the pipe did not close after the client did";
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].statusCode(), 101);
}

TEST_F(Tunnels, AWebSocketUpgradeBecomesAnEchoPipeInPlainHttp) {
    std::string handshake;
    std::mutex mutex;
    ScriptedOrigin origin([&](ByteChannel& channel) { webSocketEcho(channel, &handshake, &mutex); });
    RunningProxy proxy(nullptr, leafProvider());
    const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
    ByteChannel client = ByteChannel::connectTo("127.0.0.1", proxy.port());
    client.send(upgradeRequest("http://" + authority + "/ws", authority));
    expectEchoedThenRecorded(client, proxy, [&] { std::lock_guard lock(mutex); return handshake; });
}

TEST_F(Tunnels, AWebSocketUpgradeBecomesAnEchoPipeInsideAnInterceptedTunnel) {
    std::string handshake;
    std::mutex mutex;
    ScriptedOrigin origin([&](ByteChannel& channel) { webSocketEcho(channel, &handshake, &mutex); }, tlsOrigin());
    RunningProxy proxy(nullptr, leafProvider());
    const std::string authority = "localhost:" + std::to_string(origin.port());
    std::string answer;
    ByteChannel client = openTunnel(proxy.port(), authority, &answer);
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    std::string error;
    ASSERT_TRUE(client.startClientTls("localhost", "localhost", proxyAuthority->certificateFile(), &error)) << error;
    client.send(upgradeRequest("/wss", authority));
    expectEchoedThenRecorded(client, proxy, [&] { std::lock_guard lock(mutex); return handshake; });
}

}  // namespace
}  // namespace morvalen::test
