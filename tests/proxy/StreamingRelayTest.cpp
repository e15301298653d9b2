// Responses stream through the proxy as they arrive, and a client that stops reading holds the
// origin back instead of filling the proxy's memory.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "support/ByteChannel.h"
#include "support/ProcessStatus.h"
#include "support/ProxyProcess.h"
#include "support/RunningProxy.h"
#include "support/Sanitizers.h"
#include "support/ScriptedOrigin.h"
#include "support/TempDir.h"

namespace morvalen::test {
namespace {

using namespace std::chrono_literals;

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

TEST(StreamingRelay, AnEventReachesTheClientWhileTheOriginStillHoldsTheStream) {
    std::mutex mutex;
    std::condition_variable changed;
    bool clientSawFirst = false;
    ScriptedOrigin origin([&](ByteChannel& channel) {
        if (!channel.readUntil("\r\n\r\n")) return;
        channel.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n" + chunk("data: first\n\n"));
        {
            // Nothing more until the client has the first event: a proxy that waits for the
            // whole response never delivers it.
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 10s, [&] { return clientSawFirst; });
        }
        channel.send(chunk("data: second\n\n") + chunk("data: third\n\n") + "0\r\n\r\n");
        channel.readUntilClosed();
    });
    RunningProxy proxy;
    ByteChannel client = ByteChannel::connectTo("127.0.0.1", proxy.port(), 5000);
    client.send("GET http://127.0.0.1:" + std::to_string(origin.port()) +
                "/events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
    const auto head = client.readUntil("\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->rfind("HTTP/1.1 200", 0), 0u) << *head;
    // Chunk boundaries may differ from the origin's (the bytes do not): look for the event's text.
    const auto first = client.readUntil("data: first");
    {
        std::lock_guard lock(mutex);
        clientSawFirst = true;
    }
    changed.notify_all();
    ASSERT_TRUE(first) << "the first event did not arrive while the stream was open";
    const auto rest = client.readUntil("0\r\n\r\n");
    ASSERT_TRUE(rest);
    EXPECT_NE(rest->find("data: second\n\n"), std::string::npos);
    EXPECT_NE(rest->find("data: third\n\n"), std::string::npos);
    ASSERT_TRUE(proxy.transactions().waitFor(1));
    EXPECT_EQ(proxy.transactions().all()[0].responseBody(), "data: first\n\ndata: second\n\ndata: third\n\n");
}

char patternAt(std::size_t offset) { return static_cast<char>('a' + offset % 26); }

TEST(StreamingRelay, ASlowReaderHoldsTheOriginBackAndTheProxysMemoryStaysBounded) {
    constexpr std::size_t total = std::size_t{300} * 1024 * 1024;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::size_t> stalledAt;  // bytes the origin had written when it could write no more
    std::optional<std::size_t> written;    // set when the origin finished
    ScriptedOrigin::Options options;
    options.timeoutMs = 60000;
    ScriptedOrigin origin(
        [&](ByteChannel& channel) {
            if (!channel.readUntil("\r\n\r\n")) return;
            channel.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                         std::to_string(total) + "\r\n\r\n");
            std::string block(26 * 10000, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternAt(i);
            std::size_t sent = 0;
            bool stalled = false;
            while (sent < total) {
                pollfd writable{channel.fd(), POLLOUT, 0};
                if (!stalled && ::poll(&writable, 1, 1000) == 0) {
                    // A second without room to write: the pause reached all the way back here.
                    stalled = true;
                    std::lock_guard lock(mutex);
                    stalledAt = sent;
                    changed.notify_all();
                }
                const std::size_t count = std::min(block.size(), total - sent);
                if (!channel.send(std::string_view(block.data(), count))) break;
                sent += count;
            }
            std::lock_guard lock(mutex);
            written = sent;
            changed.notify_all();
        },
        options);

    TempDir home;
    ProxyProcess proxy({"--headless", "--port", "0"}, {{"HOME", home.path().string()}});
    const std::uint16_t port = proxy.waitUntilListening();
    ASSERT_NE(port, 0) << proxy.err();
    ByteChannel client = ByteChannel::connectTo("127.0.0.1", port, 60000);
    client.send("GET http://127.0.0.1:" + std::to_string(origin.port()) + "/large HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto head = client.readUntil("\r\n\r\n");
    ASSERT_TRUE(head);
    ASSERT_EQ(head->rfind("HTTP/1.1 200", 0), 0u) << *head;
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return stalledAt.has_value() || written.has_value(); }));
        ASSERT_TRUE(stalledAt.has_value()) << "the origin wrote all " << *written << " bytes to a client reading nothing";
        std::printf("origin paused after %zu MiB of %zu\n", *stalledAt >> 20, total >> 20);
        EXPECT_LT(*stalledAt, std::size_t{64} << 20);
    }

    std::size_t received = 0;
    std::size_t mismatches = 0;
    while (received < total) {
        const std::string part = client.readSome(total - received);
        if (part.empty()) break;
        for (std::size_t i = 0; i < part.size(); ++i) mismatches += part[i] != patternAt(received + i);
        received += part.size();
    }
    EXPECT_EQ(received, total);
    EXPECT_EQ(mismatches, 0u);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return written.has_value(); }));
        EXPECT_EQ(*written, total);
    }
    const std::size_t peakKiB = peakResidentKiB(proxy.pid());
    std::printf("proxy peak RSS %zu MiB relaying %zu MiB to a slow reader\n", peakKiB >> 10, total >> 20);
    ASSERT_NE(peakKiB, 0u) << "the proxy is gone";
#ifndef MORVALEN_UNDER_SANITIZER
    // Below the body's size: the record keeps at most 64 MiB of it, the rest only passes through.
    EXPECT_LT(peakKiB, std::size_t{250} * 1024);
#endif
}

}  // namespace
}  // namespace morvalen::test
